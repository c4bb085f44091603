// Reading the generated skins and the English language file the way the program does,
// for tests that check them as data: geometry, faces, labels and a composed preview.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvex::test {

// One element of a skin file with its attributes as written.
struct SkinElement {
    std::string name;
    std::map<std::string, std::string> attrs;
    int line = 0; // order in the file, for messages
};

struct SkinFile {
    std::string base; // path without ".xml"
    std::map<std::string, std::string> root;
    std::vector<SkinElement> elements;
    int width = 800, height = 600;
    double factor = 1.0;

    // The value rules of the skin loader, scaling included.
    int Int(const SkinElement &e, const std::string &name) const;
    int FontSize(const SkinElement &e) const;
    bool Bool(const SkinElement &e, const std::string &name) const;
    QColor Colour(const SkinElement &e, const std::string &name) const;
    std::string Str(const SkinElement &e, const std::string &name) const;
    // posx, posy, width, height (a knob's size for both).
    QRect Rect(const SkinElement &e) const;
    // The entry the skin list shows for this file.
    std::string ShownName() const;
};

// Reads base + ".xml" with our XML parser; nullopt with a message when it cannot.
std::optional<SkinFile> ReadSkin(const std::string &base, std::string *error);

// The skins that the build installs beside the program.
std::filesystem::path SkinsFolder();
std::vector<std::string> GeneratedSkinBases();

// "label" elements of a language file: action (as written) -> value.
std::map<std::string, std::string> ReadLanguageLabels(const std::filesystem::path &file);
std::filesystem::path EnglishLanguageFile();

// The label a language file gives a button keyword or a label area keyword, as the
// language loader applies it ("ba" buttons, "ta" text areas, "ta_" tried second).
std::optional<std::string> ButtonLabel(const std::map<std::string, std::string> &labels,
                                       const std::string &keyword);
std::optional<std::string> TextLabel(const std::map<std::string, std::string> &labels,
                                     const std::string &keyword);

// The font the skin engine draws a skin's font size with (the engine's own mapping).
QFont SkinFont(int size, bool bold);

// The test program's application, for fonts, painting and widgets (offscreen).
void EnsureGuiApp();

// WCAG contrast ratio of two colours.
double ContrastRatio(const QColor &a, const QColor &b);
// Mean colour of a rectangle of an image.
QColor MeanColour(const QImage &img, const QRect &r);

// Where knob picture `index` lies in the bitmap (the loader's wrapping rule).
QRect KnobFrame(const SkinFile &skin, const SkinElement &e, int index);

// Composes the window as the skin would show it: the background, every control's face
// at its place, labels from the language file and sample values. The preview marks a
// few controls as on or hovered so that those faces can be looked at too.
QImage ComposePreview(const SkinFile &skin, const QImage &bitmap,
                      const std::map<std::string, std::string> &labels);

} // namespace zorvex::test
