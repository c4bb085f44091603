// Arbitrary bytes as a skin's XML beside a 1 x 1 bitmap: the skin list scans it and the
// loader builds and removes its controls on a small window, drawing each control once.
#include <QApplication>
#include <QImage>
#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "skin/QORActions.h"
#include "skin/QORLevel.h"
#include "skin/QORskinBeatDisplay.h"
#include "skin/QORskinButton.h"
#include "skin/QORskinRoundSlider.h"
#include "skin/QORskinSlider.h"
#include "skin/QORskinTextArea.h"
#include "skin/QORskins.h"

// Fontconfig keeps its configuration cache until the process ends; that is not ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

// Stands in for the main window: the loader gets a real parent widget and level meters, while the
// song list, search box and browser tree answer null and the list notifications do nothing.
class FuzzHost : public ISkinHost {
public:
    FuzzHost()
    {
        for (auto &m : meters_)
            m = new TQORLevel(&window_);
    }
    QWidget *SkinParent() override { return &window_; }
    void SetSkinWindowSize(int w, int h) override { window_.resize(w, h); }
    void SkinChanged() override {}
    ISkinSongList *SongList() override { return nullptr; }
    ISkinSearchBox *SearchBox() override { return nullptr; }
    // The index is not checked here, so the loader must pass a value below LevelMeterCount.
    TQORLevel *LevelMeter(TLevelMeterId which) override { return meters_[which]; }
    std::unique_ptr<ISkinBrowserTree> CreateBrowserTree(QWidget *, const TBrowserTreeSkin &, const QImage &) override
    {
        return nullptr;
    }
    void ListStartChange() override {}
    void ListEndChange() override {}
    void DoDropList() override {}

private:
    QWidget window_;
    std::array<TQORLevel *, LevelMeterCount> meters_{};
};

struct FuzzWorld {
    FuzzWorld()
    {
        // A platform already chosen in the environment is kept; either way the variable must be
        // set before the QApplication below is built.
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "skin_fuzz";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        folder = std::filesystem::temp_directory_path() / ("zorvex_skin_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        // One bitmap is written once and serves every input, since only fz.xml changes between
        // runs.
        QImage one(1, 1, QImage::Format_RGB32);
        one.fill(0xFF336699);
        one.save(QString::fromStdString((folder / "fz.bmp").string()), "BMP");
        CreateActions(TActionOperations{});
        host = std::make_unique<FuzzHost>();
    }
    ~FuzzWorld()
    {
        // Teardown runs opposite to setup: the skin's controls go before the host that parents
        // them, and the actions go last.
        UnloadSkin();
        host.reset();
        FreeActions();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::unique_ptr<QApplication> app;
    std::filesystem::path folder;
    std::unique_ptr<FuzzHost> host;
};

template <class T>
void DrawAll(const std::vector<QPointer<T>> &controls)
{
    // A QPointer reads null once its control has been deleted, so such controls are skipped.
    for (const auto &c : controls)
        if (c)
            (void)c->Picture();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built at the first input and kept, with its window and folder, until the process ends.
    static FuzzWorld world;
    {
        // The inner scope closes the stream, so the whole input is on disk before the scan reads
        // it.
        std::ofstream out(world.folder / "fz.xml", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    EnumerateSkins(world.folder.string());
    // The folder holds only one XML file, so a second entry is an error.
    if (SkinList().size() > 1)
        __builtin_trap();
    if (LoadSkin((world.folder / "fz").string(), *world.host)) {
        if (!SkinLoaded())
            __builtin_trap();
        DrawAll(SkinButtons());
        DrawAll(SkinSliders());
        DrawAll(SkinRoundSliders());
        DrawAll(SkinBeatDisplays());
        DrawAll(SkinTextAreas());
        // Each input ends with no skin loaded, so the next load starts from the same state.
        UnloadSkin();
    }
    return 0;
}
