// Linked into every test program: what the leak checker must not report.
// Fontconfig keeps its configuration and font cache for the life of the process and
// never frees them, so every test that lays out text with Qt would show them as leaks.
// Weak, so that a test program with needs of its own may define it again.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
