// zorvex_skingen <folder>: writes the "Zorvex green" skins into the folder, each as an
// XML file and its bitmap: "zorvex_green" (800 x 600) and "zorvex_green_1280x960",
// the same design drawn larger, whose XML keeps the 800-wide numbers for the loader to
// scale. The output depends on nothing but this program, so a build gives the same
// bytes every time.
#include <QImage>
#include <QImageWriter>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "SkinLayout.h"

namespace {

struct Edition {
    const char *base;
    int width, height;
};

constexpr Edition kEditions[] = {{"zorvex_green", 800, 600}, {"zorvex_green_1280x960", 1280, 960}};

bool WriteText(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return bool(f.flush());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zorvex_skingen <skins folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "zorvex_skingen: cannot make the folder %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        return 1;
    }
    const skingen::Layout layout = skingen::BuildLayout();
    for (const Edition &e : kEditions) {
        const std::filesystem::path xml = folder / (std::string(e.base) + ".xml");
        const std::filesystem::path bmp = folder / (std::string(e.base) + ".bmp");
        const QImage img = skingen::PaintEdition(layout, e.width, e.height);
        // 24 bits per pixel: the bitmap has no use for an alpha channel.
        if (!img.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(bmp.string()), "BMP")) {
            std::fprintf(stderr, "zorvex_skingen: cannot write %s; check the folder's permissions\n",
                         bmp.c_str());
            return 1;
        }
        if (!WriteText(xml, skingen::WriteSkinXml(layout, e.width, e.height))) {
            std::fprintf(stderr, "zorvex_skingen: cannot write %s; check the folder's permissions\n",
                         xml.c_str());
            return 1;
        }
    }
    return 0;
}
