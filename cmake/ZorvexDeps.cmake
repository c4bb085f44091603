# Outside libraries, all from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
# FFmpeg's headers only: the stream reader (platform/MediaStream) opens the libraries
# when the first stream needs them, so the program does not load them at start.
add_library(zorvex_ffmpeg_headers INTERFACE)
target_include_directories(zorvex_ffmpeg_headers INTERFACE ${FFMPEG_INCLUDE_DIRS})
target_compile_options(zorvex_ffmpeg_headers INTERFACE ${FFMPEG_CFLAGS_OTHER})
target_link_libraries(zorvex_ffmpeg_headers INTERFACE ${CMAKE_DL_LIBS})
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
# The display is tried before the toolkit starts (platform/Display); Qt loads it anyway.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

# Reference libraries: tests and benchmarks only, never linked into the program.
if(ZORVEX_TESTS OR ZORVEX_BENCH OR ZORVEX_TSAN OR ZORVEX_FUZZ)
  find_package(GTest REQUIRED)
  pkg_check_modules(REFLIBS REQUIRED IMPORTED_TARGET
    libmpg123 soundtouch aubio taglib fftw3 fftw3f vorbisfile vorbisenc)
  add_library(zorvex_reference INTERFACE)
  target_link_libraries(zorvex_reference INTERFACE PkgConfig::REFLIBS)
endif()
