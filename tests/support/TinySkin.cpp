/*
 * Writes a throwaway skin: an 800 x 680 bitmap whose top 800 x 600 is the window picture, with the
 * play button in its up colour, and whose strip below holds the over and down faces. An XML file
 * then places one button at the same spot and points at those faces.
 */
#include "tests/support/TinySkin.h"

#include <QImage>
#include <QPainter>
#include <fstream>

namespace zorvex::test {

void WriteTinySkin(const std::filesystem::path &base, const std::string &name)
{
    // 80 extra rows under the 600-row window hold the faces.
    QImage bitmap(800, 680, QImage::Format_RGB32);
    bitmap.fill(TinySkinBackground);
    QPainter p(&bitmap);
    p.fillRect(TinySkinPlayButton, TinySkinButtonUp);
    // Faces below the window picture: over at (0, 600), down at (80, 600).
    p.fillRect(QRect(0, 600, 80, 40), TinySkinButtonUp.lighter(120));
    p.fillRect(QRect(80, 600, 80, 40), TinySkinButtonDown);
    p.end();
    bitmap.save(QString::fromStdString(base.string() + ".bmp"), "BMP");
    std::ofstream(base.string() + ".xml", std::ios::binary)
        << "<?xml version=\"1.0\"?>\n"
           "<zorvxskin targetversion=\"5\" screenwidth=\"800\" screenheight=\"600\" skinname=\""
        << name
        << "\" multilanguage=\"YES\">\n"
           "  <button action=\"decka_play_pause\" posx=\"100\" posy=\"100\" width=\"80\" height=\"40\" "
           "overx=\"0\" overy=\"600\" downx=\"80\" downy=\"600\"/>\n"
           "</zorvxskin>\n";
}

} // namespace zorvex::test
