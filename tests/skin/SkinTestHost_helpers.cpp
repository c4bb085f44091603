/*
 * Supplies the pieces behind the skin test host: the one application, a synthetic mouse event
 * sender, a window that paints the loaded skin bitmap over black, a fake browser tree that counts
 * its live instances, and helpers that write skin files and colour-block bitmaps. The host makes
 * its level meters as hidden children of its window, so Qt deletes them with it. The loader owns
 * each tree it asks for, and the host keeps only a pointer and the count.
 */
#include "tests/skin/SkinTestHost.h"

#include <QMouseEvent>
#include <QPainter>
#include <fstream>

#include "skin/QORgraphics.h"
#include "tests/support/QtTestApp.h"

namespace zorvex::test {

QApplication &EnsureApp()
{
    return TestApplication();
}

void SendMouse(QWidget *Target, QEvent::Type Type, QPoint Pos, Qt::MouseButton Button, Qt::MouseButtons Held)
{
    QMouseEvent e(Type, QPointF(Pos), Target->mapToGlobal(QPointF(Pos)), Button, Held, Qt::NoModifier);
    QApplication::sendEvent(Target, &e);
}

SkinTestWindow::SkinTestWindow()
{
    // Qt then skips erasing the background, which holds because paintEvent covers the whole rect
    // with black first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SkinTestWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!SkinBitmap().isNull())
        p.drawImage(0, 0, SkinBitmap());
}

FakeTree::FakeTree(QWidget *parent, const TBrowserTreeSkin &s, int *a) : QWidget(parent), skin(s), alive(a)
{
    setGeometry(s.Bounds);
    // The destructor undoes this, so the host's treesAlive reads zero once the loader has freed
    // every tree it made.
    ++*alive;
}

FakeTree::~FakeTree()
{
    --*alive;
}

SkinTestHost::SkinTestHost()
{
    EnsureApp();
    for (auto &m : meters) {
        m = new TQORLevel(&window);
        m->hide();
    }
}

SkinTestHost::~SkinTestHost() = default;

std::unique_ptr<ISkinBrowserTree> SkinTestHost::CreateBrowserTree(QWidget *parent, const TBrowserTreeSkin &skin,
                                                                  const QImage &)
{
    auto t = std::make_unique<FakeTree>(parent, skin, &treesAlive);
    tree = t.get();
    return t;
}

QImage SkinTestHost::Grab()
{
    window.ensurePolished();
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void WriteSkin(const std::filesystem::path &base, const std::string &xml, const QImage &bitmap)
{
    // Binary mode writes the XML bytes unchanged, with no newline translation.
    std::ofstream(base.string() + ".xml", std::ios::binary) << xml;
    bitmap.save(QString::fromStdString(base.string() + ".bmp"), "BMP");
}

std::string SkinXml(const std::string &elements, const std::string &rootAttrs)
{
    return "<?xml version=\"1.0\"?>\n<zorvxskin " + rootAttrs + ">\n" + elements + "\n</zorvxskin>\n";
}

QImage BlockBitmap(int w, int h, QRgb background, const std::vector<ColorBlock> &blocks)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(background);
    QPainter p(&img);
    for (const auto &b : blocks)
        p.fillRect(b.rect, QColor::fromRgb(b.color));
    return img;
}

bool SaveScreenshot(const QImage &picture, const std::string &name)
{
    const std::filesystem::path dir = std::filesystem::path(ZORVEX_BIN_DIR).parent_path() / "screenshots";
    std::error_code ec;
    // A folder that cannot be made is not reported here; the save below then returns false.
    std::filesystem::create_directories(dir, ec);
    return picture.save(QString::fromStdString((dir / (name + ".png")).string()), "PNG");
}

} // namespace zorvex::test
