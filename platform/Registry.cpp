#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "platform/ProcessInfo.h"

#include <cerrno>
#include <cstring>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names compare by their ASCII-folded bytes; bytes of UTF-8 sequences compare as they
// are. The same order is the listing order.
inline unsigned char Fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

struct CaseLess {
    bool operator()(const std::string &a, const std::string &b) const
    {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
            const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

struct TRegValue {
    TRegDataType type = TRegDataType::None;
    int32_t integer = 0;
    std::string text;
    bool operator==(const TRegValue &o) const
    {
        return type == o.type && (type == TRegDataType::Integer ? integer == o.integer : text == o.text);
    }
};

// Hive files larger than this are taken as damaged rather than read whole.
constexpr off_t kMaxHiveFileBytes = 64 * 1024 * 1024;

struct RootName {
    TRegRoot root;
    const char *name;
};
constexpr RootName kRootNames[] = {
    {TRegRoot::LocalMachine, "HKEY_LOCAL_MACHINE"},
    {TRegRoot::ClassesRoot, "HKEY_CLASSES_ROOT"},
    {TRegRoot::CurrentUser, "HKEY_CURRENT_USER"},
    {TRegRoot::Users, "HKEY_USERS"},
    {TRegRoot::CurrentConfig, "HKEY_CURRENT_CONFIG"},
};

const char *NameOfRoot(TRegRoot root)
{
    for (const auto &r : kRootNames)
        if (r.root == root)
            return r.name;
    return "";
}

} // namespace

struct TRegKeyNode {
    std::map<std::string, TRegValue, CaseLess> values;
    std::map<std::string, std::unique_ptr<TRegKeyNode>, CaseLess> keys;
};

struct TRegHive {
    std::mutex lock; // guards tree and dirty
    TRegRoot root = TRegRoot::CurrentUser;
    std::string file;
    TRegKeyNode tree;
    bool dirty = false;
    // The file's text as read when some of it was damaged: kept aside before the first
    // rewrite. Empty when the file was sound or has been kept aside.
    std::string damagedText;
    // Something stands at the file's place that could not be read (no rights, a
    // folder, a FIFO), or the file lies in a settings folder that is not the user's
    // alone: it is never overwritten.
    bool unreadable = false;
    // The file's tree as last read or written by this process: a value that still
    // stands as here in tree was not changed by this process, so what another program
    // wrote to the file since wins over it.
    TRegKeyNode base;
};

namespace {

// ---- text form -------------------------------------------------------------------

void AppendEscaped(std::string &out, const std::string &s, bool isValueName)
{
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : s) {
        if (c == '%' || c < 0x20 || c == 0x7f || (isValueName && c == '=')) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool Unescape(std::string_view in, std::string &out)
{
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        const int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

void SerializeKey(std::string &out, const std::string &path, const TRegKeyNode &node, bool isRoot)
{
    // A key line is needed for values, and for an empty key that would vanish otherwise;
    // keys on the way to deeper ones follow from those.
    if (!node.values.empty() || (!isRoot && node.keys.empty())) {
        out += '[';
        out += path;
        out += "]\n";
    }
    for (const auto &[name, v] : node.values) {
        out += v.type == TRegDataType::Integer ? "i:" : "s:";
        AppendEscaped(out, name, true);
        out += '=';
        if (v.type == TRegDataType::Integer)
            out += std::to_string(v.integer);
        else
            AppendEscaped(out, v.text, false);
        out += '\n';
    }
    for (const auto &[name, child] : node.keys) {
        std::string childPath = path;
        childPath += '\\';
        AppendEscaped(childPath, name, false);
        SerializeKey(out, childPath, *child, false);
    }
}

std::string SerializeHive(TRegRoot root, const TRegKeyNode &tree)
{
    std::string out = "; Zorvex registry hive\n";
    SerializeKey(out, NameOfRoot(root), tree, true);
    return out;
}

TRegKeyNode *Descend(TRegKeyNode *node, const std::vector<std::string> &parts, bool create)
{
    for (const auto &part : parts) {
        auto it = node->keys.find(part);
        if (it == node->keys.end()) {
            if (!create)
                return nullptr;
            it = node->keys.emplace(part, std::make_unique<TRegKeyNode>()).first;
        }
        node = it->second.get();
    }
    return node;
}

bool ParseInt32(std::string_view s, int32_t &v)
{
    if (s.empty())
        return false;
    const char *b = s.data(), *e = s.data() + s.size();
    if (*b == '+')
        return false;
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

// Parses hive text into one tree per root it names. Strict (damagedLine given or
// not): false at the first damaged line. Tolerant (skipped given): every damaged line
// is passed over and counted, and so are the values under a damaged key line, whose
// key is unknown; the rest is read.
bool ParseHiveText(std::string_view text, std::map<TRegRoot, TRegKeyNode> &trees, int *damagedLine = nullptr,
                   int *skipped = nullptr)
{
    TRegKeyNode *current = nullptr;
    std::string name, value;
    size_t pos = 0;
    int lineNumber = 0;
    if (damagedLine)
        *damagedLine = 0;
    if (skipped)
        *skipped = 0;
    // One line into the trees; false when it is damaged.
    auto parseLine = [&](std::string_view line) {
        if (line[0] == '[') {
            current = nullptr;
            if (line.size() < 2 || line.back() != ']')
                return false;
            std::string_view inner = line.substr(1, line.size() - 2);
            std::vector<std::string> parts;
            size_t p = 0;
            while (p <= inner.size()) {
                size_t q = inner.find('\\', p);
                if (q == std::string_view::npos)
                    q = inner.size();
                if (q > p) {
                    if (!Unescape(inner.substr(p, q - p), name) || name.find('\\') != std::string::npos)
                        return false;
                    parts.push_back(name);
                }
                p = q + 1;
            }
            if (parts.empty())
                return false;
            const RootName *root = nullptr;
            for (const auto &r : kRootNames)
                if (!CaseLess()(parts[0], r.name) && !CaseLess()(r.name, parts[0]))
                    root = &r;
            if (!root)
                return false;
            parts.erase(parts.begin());
            current = Descend(&trees[root->root], parts, true);
            return true;
        }

        if (line.size() < 2 || line[1] != ':' || (line[0] != 's' && line[0] != 'i') || !current)
            return false;
        const size_t eq = line.find('=', 2);
        if (eq == std::string_view::npos)
            return false;
        if (!Unescape(line.substr(2, eq - 2), name))
            return false;
        TRegValue v;
        if (line[0] == 'i') {
            v.type = TRegDataType::Integer;
            if (!ParseInt32(line.substr(eq + 1), v.integer))
                return false;
        } else {
            v.type = TRegDataType::String;
            if (!Unescape(line.substr(eq + 1), v.text))
                return false;
        }
        auto it = current->values.find(name);
        if (it != current->values.end())
            it->second = std::move(v); // a later line of the same name wins
        else
            current->values.emplace(name, std::move(v));
        return true;
    };
    while (pos < text.size()) {
        ++lineNumber;
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos || line[0] == ';' || line[0] == '#')
            continue;
        if (parseLine(line))
            continue;
        if (!skipped) {
            if (damagedLine)
                *damagedLine = lineNumber;
            return false;
        }
        ++*skipped;
    }
    return true;
}

void MergeInto(TRegKeyNode &to, const TRegKeyNode &from)
{
    for (const auto &[name, v] : from.values) {
        auto it = to.values.find(name);
        if (it != to.values.end())
            it->second = v;
        else
            to.values.emplace(name, v);
    }
    for (const auto &[name, child] : from.keys) {
        auto it = to.keys.find(name);
        if (it == to.keys.end())
            it = to.keys.emplace(name, std::make_unique<TRegKeyNode>()).first;
        MergeInto(*it->second, *child);
    }
}

TRegKeyNode CopyTree(const TRegKeyNode &tree)
{
    TRegKeyNode copy;
    MergeInto(copy, tree);
    return copy;
}

// Takes into mine each value of disk whose counterpart in mine stands as in base (this
// process did not change it); base may be null (a key this process never saw on disk).
void TakeOutsideChanges(TRegKeyNode &mine, const TRegKeyNode *base, const TRegKeyNode &disk)
{
    for (const auto &[name, v] : disk.values) {
        const TRegValue *was = nullptr;
        if (base)
            if (auto b = base->values.find(name); b != base->values.end())
                was = &b->second;
        auto m = mine.values.find(name);
        if (m == mine.values.end()) {
            if (!was)
                mine.values.emplace(name, v);
        } else if (was && m->second == *was) {
            m->second = v;
        }
    }
    for (const auto &[name, child] : disk.keys) {
        auto it = mine.keys.find(name);
        if (it == mine.keys.end())
            it = mine.keys.emplace(name, std::make_unique<TRegKeyNode>()).first;
        const TRegKeyNode *b = nullptr;
        if (base)
            if (auto bi = base->keys.find(name); bi != base->keys.end())
                b = bi->second.get();
        TakeOutsideChanges(*it->second, b, *child);
    }
}

// ---- files -----------------------------------------------------------------------

std::string UserConfigFolder()
{
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') // the XDG rules ignore a relative value
        return xdg;
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config";
    struct passwd pw, *result = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
        return std::string(result->pw_dir) + "/.config";
    return std::string();
}

// Why the folder of the user's settings must not be used, in words that follow its
// name; empty when it may be used. Another user who owns it, or may write in it, could
// put a link or a file of their choice in the settings file's place, or settings
// (effect plug-ins to load) of their own. What is not there, or is no folder, is not
// told here: making the folder says why it cannot be.
std::string UserFolderProblem(const std::string &folder)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string();
    if (st.st_uid != geteuid())
        return "belongs to another user";
    if (st.st_mode & S_IWOTH)
        return "may be written by every user";
    return std::string();
}

std::string FolderOf(const std::string &file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : file.substr(0, slash);
}

void ReportUserFolderProblem(const std::string &folder, const std::string &problem)
{
    ReportFileProblemOnce("The settings folder \"" + folder + "\" " + problem +
                          ", so Zorvex neither reads its settings from it nor saves them there. Remove that "
                          "folder, or make it a folder of your own that only you may write in, and start Zorvex "
                          "again.");
}

// Why a rewrite of the settings file failed and what the user can do, told once.
// Why: the errno of the failed write (0 when the writer gave none).
void ReportWriteProblem(const std::string &file, int why)
{
    const std::string folder = FolderOf(file);
    std::string cause, advice;
    struct stat st {};
    if (lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        cause = "a folder stands in its place";
        advice = "Move that folder away (or rename it).";
    } else if (lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        cause = "something that is not a file stands in its place";
        advice = "Move it away.";
    } else if (why == EACCES || why == EPERM) {
        cause = std::strerror(why);
        advice = "Make the folder \"" + folder + "\" writable for you.";
    } else if (why == EROFS) {
        cause = std::strerror(why);
        advice = "Make the disk that holds it writable, or choose another settings folder (XDG_CONFIG_HOME).";
    } else if (why == ENOSPC || why == EDQUOT || why == EFBIG) {
        cause = std::strerror(why);
        advice = "Free some space on the disk.";
    } else {
        cause = why != 0 ? std::strerror(why) : "the reason is unknown";
        advice = "Check the folder \"" + folder + "\".";
    }
    ReportFileProblemOnce("The settings file \"" + file + "\" cannot be written (" + cause +
                          "), so the settings changed since they were last saved are not in it. " + advice);
}

std::mutex &MachineFolderLock()
{
    static std::mutex m;
    return m;
}
std::string &MachineFolderOverride()
{
    static std::string folder;
    return folder;
}

// Loaded hives by file name; a hive stays in memory while some handle holds it.
std::mutex &HiveTableLock()
{
    static std::mutex m;
    return m;
}
std::map<std::string, std::weak_ptr<TRegHive>> &HiveTable()
{
    static std::map<std::string, std::weak_ptr<TRegHive>> table;
    return table;
}

// Hives whose file could not be written stay loaded for the rest of the run, so that
// the process keeps seeing its own writes after the last handle closes.
std::vector<std::shared_ptr<TRegHive>> &PinnedHives()
{
    static std::vector<std::shared_ptr<TRegHive>> pinned;
    return pinned;
}

void Pin(const std::shared_ptr<TRegHive> &hive)
{
    std::lock_guard<std::mutex> guard(HiveTableLock());
    for (const auto &p : PinnedHives())
        if (p == hive)
            return;
    PinnedHives().push_back(hive);
}

std::shared_ptr<TRegHive> AcquireHive(TRegRoot root)
{
    const std::string file = RegistryHiveFile(root);
    if (file.empty())
        return nullptr;
    std::lock_guard<std::mutex> guard(HiveTableLock());
    auto &slot = HiveTable()[file];
    if (auto hive = slot.lock())
        return hive;
    auto hive = std::make_shared<TRegHive>();
    hive->root = root;
    hive->file = file;
    std::string text;
    std::string folderProblem;
    if (root == TRegRoot::CurrentUser)
        folderProblem = UserFolderProblem(FolderOf(file));
    if (!folderProblem.empty()) {
        hive->unreadable = true;
        ReportUserFolderProblem(FolderOf(file), folderProblem);
    } else if (ReadRegularFile(file, text, kMaxHiveFileBytes)) {
        std::map<TRegRoot, TRegKeyNode> trees;
        int skipped = 0;
        ParseHiveText(text, trees, nullptr, &skipped);
        // Every good line is kept; damaged lines, and keys of another root, are lost
        // only after the file has been kept aside (at the first rewrite).
        auto own = trees.find(root);
        if (own != trees.end())
            hive->tree = std::move(own->second);
        if (skipped > 0 || trees.size() > (own != trees.end() ? 1u : 0u))
            hive->damagedText = std::move(text);
        hive->base = CopyTree(hive->tree);
    } else if (PathKind(file) != TPathKind::Missing) {
        hive->unreadable = true;
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            ReportFileProblemOnce("The settings file \"" + file +
                                  "\" is a folder, so settings are not read from it or saved to it this time. Move "
                                  "that folder away (or rename it) and start Zorvex again.");
        else
            ReportFileProblemOnce("The settings file \"" + file +
                                  "\" cannot be read, so settings are not saved to it this time. Make it a "
                                  "readable file (or remove it) and start Zorvex again.");
    }
    slot = hive;
    return hive;
}

// Takes what another program wrote to the hive file since this process last read or
// wrote it, for the values this process has not changed. A file that is missing,
// unreadable or damaged gives nothing. Pre: hive.lock is held.
void TakeFromFileLocked(TRegHive &hive)
{
    if (hive.unreadable)
        return;
    std::string text;
    if (!ReadRegularFile(hive.file, text, kMaxHiveFileBytes))
        return;
    std::map<TRegRoot, TRegKeyNode> trees;
    int skipped = 0;
    ParseHiveText(text, trees, nullptr, &skipped);
    auto own = trees.find(hive.root);
    if (skipped > 0 || own == trees.end() || trees.size() != 1)
        return;
    TakeOutsideChanges(hive.tree, &hive.base, own->second);
    hive.base = std::move(own->second);
}

// Pre: hive->lock is held.
bool FlushLocked(TRegHive &hive)
{
    if (!hive.dirty)
        return true;
    if (hive.unreadable)
        return false; // what stands there was never read: it is not ours to replace
    // The user's settings are written only into a folder of theirs that no one else may
    // write in, made 0700 (with every folder above it) whatever the umask; the file is
    // 0600, a link or a second hard link in its place is replaced, never written through.
    const bool user = hive.root == TRegRoot::CurrentUser;
    if (user) {
        const std::string folder = FolderOf(hive.file);
        errno = 0;
        if (!MakePrivateFolder(folder)) {
            const int why = errno;
            ReportFileProblemOnce("The settings folder \"" + folder + "\" cannot be made (" + std::strerror(why) +
                                  "), so the settings changed since they were last saved are not saved. Make "
                                  "the folders above it folders of yours that you may write in.");
            return false;
        }
        if (const std::string problem = UserFolderProblem(folder); !problem.empty()) {
            ReportUserFolderProblem(folder, problem);
            return false;
        }
    }
    const auto write = [user](const std::string &file, const std::string &text, mode_t mode) {
        return user ? WritePrivateFileAtomically(file, text.data(), text.size())
                    : WriteFileAtomically(file, text.data(), text.size(), mode);
    };
    if (!hive.damagedText.empty()) {
        const std::string aside = hive.file + ".damaged";
        errno = 0;
        if (!write(aside, hive.damagedText, 0600)) {
            ReportWriteProblem(aside, errno);
            return false;
        }
        ReportFileProblemOnce("The settings file \"" + hive.file + "\" had damaged lines; the rest was read. " +
                              "The file as it was is kept as \"" + aside + "\".");
        hive.damagedText.clear();
    } else {
        TakeFromFileLocked(hive);
    }
    const std::string text = SerializeHive(hive.root, hive.tree);
    errno = 0;
    if (!write(hive.file, text, 0644)) {
        ReportWriteProblem(hive.file, errno);
        return false;
    }
    hive.dirty = false;
    hive.base = CopyTree(hive.tree);
    return true;
}

std::vector<std::string> SplitKeyPath(const std::string &path)
{
    std::vector<std::string> parts;
    size_t p = 0;
    while (p <= path.size()) {
        size_t q = path.find('\\', p);
        if (q == std::string::npos)
            q = path.size();
        if (q > p)
            parts.push_back(path.substr(p, q - p));
        p = q + 1;
    }
    return parts;
}

} // namespace

// ---- public face -------------------------------------------------------------------

void RegistrySetMachineFolder(const std::string &Folder)
{
    std::lock_guard<std::mutex> guard(MachineFolderLock());
    MachineFolderOverride() = Folder;
}

std::string RegistryMachineFolder()
{
    {
        std::lock_guard<std::mutex> guard(MachineFolderLock());
        if (!MachineFolderOverride().empty())
            return MachineFolderOverride();
    }
    return ProgramFolder();
}

std::string RegistryHiveFile(TRegRoot Root)
{
    switch (Root) {
    case TRegRoot::CurrentUser: {
        const std::string folder = UserConfigFolder();
        return folder.empty() ? std::string() : folder + "/zorvex/HKEY_CURRENT_USER.hive";
    }
    case TRegRoot::LocalMachine:
    case TRegRoot::ClassesRoot: {
        const std::string folder = RegistryMachineFolder();
        return folder.empty() ? std::string() : folder + "/" + NameOfRoot(Root) + ".hive";
    }
    default:
        return std::string();
    }
}

std::string RegistryUserFolder()
{
    const std::string file = RegistryHiveFile(TRegRoot::CurrentUser);
    if (file.empty())
        return std::string();
    const std::string folder = FolderOf(file);
    if (!MakePrivateFolder(folder) || !UserFolderProblem(folder).empty())
        return std::string();
    return folder;
}

bool RegistryMergeText(const std::string &Text, int *DamagedLine)
{
    std::map<TRegRoot, TRegKeyNode> trees;
    if (!ParseHiveText(Text, trees, DamagedLine))
        return false;
    std::vector<std::shared_ptr<TRegHive>> hives;
    for (const auto &entry : trees) {
        auto hive = AcquireHive(entry.first);
        if (!hive)
            return false;
        hives.push_back(std::move(hive));
    }
    bool ok = true;
    size_t i = 0;
    for (const auto &entry : trees) {
        TRegHive &hive = *hives[i++];
        std::lock_guard<std::mutex> guard(hive.lock);
        MergeInto(hive.tree, entry.second);
        hive.dirty = true;
        if (!FlushLocked(hive)) {
            ok = false;
            Pin(hives[i - 1]);
        }
    }
    return ok;
}

TRegistry::~TRegistry()
{
    CloseKey();
}

void TRegistry::SetRootKey(TRegRoot Root)
{
    CloseKey();
    root_ = Root;
}

bool TRegistry::OpenKey(const std::string &Path, bool CanCreate)
{
    CloseKey();
    auto hive = AcquireHive(root_);
    if (!hive)
        return false;
    {
        std::lock_guard<std::mutex> guard(hive->lock);
        const auto parts = SplitKeyPath(Path);
        TRegKeyNode *existing = Descend(&hive->tree, parts, false);
        if (!existing && CanCreate) {
            existing = Descend(&hive->tree, parts, true);
            hive->dirty = true;
        }
        node_ = existing;
    }
    if (!node_)
        return false;
    hive_ = std::move(hive);
    readOnly_ = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string &Path)
{
    if (!OpenKey(Path, false))
        return false;
    readOnly_ = true;
    return true;
}

bool TRegistry::CloseKey()
{
    bool ok = Flush();
    node_ = nullptr;
    hive_.reset();
    readOnly_ = false;
    return ok;
}

bool TRegistry::Flush()
{
    if (!hive_)
        return true;
    bool ok;
    {
        std::lock_guard<std::mutex> guard(hive_->lock);
        ok = FlushLocked(*hive_);
    }
    if (!ok)
        Pin(hive_);
    return ok;
}

void TRegistry::Reload()
{
    if (!hive_)
        return;
    std::lock_guard<std::mutex> guard(hive_->lock);
    if (hive_->damagedText.empty())
        TakeFromFileLocked(*hive_);
}

bool TRegistry::ValueExists(const std::string &Name) const
{
    return GetDataType(Name) != TRegDataType::None;
}

TRegDataType TRegistry::GetDataType(const std::string &Name) const
{
    if (!node_)
        return TRegDataType::None;
    std::lock_guard<std::mutex> guard(hive_->lock);
    auto it = node_->values.find(Name);
    return it == node_->values.end() ? TRegDataType::None : it->second.type;
}

bool TRegistry::ReadInteger(const std::string &Name, int32_t &Value) const
{
    if (!node_)
        return false;
    std::lock_guard<std::mutex> guard(hive_->lock);
    auto it = node_->values.find(Name);
    if (it == node_->values.end() || it->second.type != TRegDataType::Integer)
        return false;
    Value = it->second.integer;
    return true;
}

bool TRegistry::ReadString(const std::string &Name, std::string &Value) const
{
    if (!node_)
        return false;
    std::lock_guard<std::mutex> guard(hive_->lock);
    auto it = node_->values.find(Name);
    if (it == node_->values.end() || it->second.type != TRegDataType::String)
        return false;
    Value = it->second.text;
    return true;
}

namespace {
bool StoreValue(TRegHive &hive, TRegKeyNode &node, const std::string &name, TRegValue v)
{
    std::lock_guard<std::mutex> guard(hive.lock);
    auto it = node.values.find(name);
    if (it == node.values.end()) {
        node.values.emplace(name, std::move(v));
        hive.dirty = true;
    } else if (!(it->second == v)) {
        it->second = std::move(v);
        hive.dirty = true;
    }
    return true;
}
} // namespace

bool TRegistry::WriteInteger(const std::string &Name, int32_t Value)
{
    if (!node_ || readOnly_)
        return false;
    TRegValue v;
    v.type = TRegDataType::Integer;
    v.integer = Value;
    return StoreValue(*hive_, *node_, Name, std::move(v));
}

bool TRegistry::WriteString(const std::string &Name, const std::string &Value)
{
    if (!node_ || readOnly_)
        return false;
    TRegValue v;
    v.type = TRegDataType::String;
    v.text = Value;
    return StoreValue(*hive_, *node_, Name, std::move(v));
}

std::vector<std::string> TRegistry::GetKeyNames() const
{
    std::vector<std::string> names;
    if (!node_)
        return names;
    std::lock_guard<std::mutex> guard(hive_->lock);
    for (const auto &entry : node_->keys)
        names.push_back(entry.first);
    return names;
}

std::vector<std::string> TRegistry::GetValueNames() const
{
    std::vector<std::string> names;
    if (!node_)
        return names;
    std::lock_guard<std::mutex> guard(hive_->lock);
    for (const auto &entry : node_->values)
        names.push_back(entry.first);
    return names;
}
