/*
 * Loads skins, builds their controls and runs them as one painted surface. A load reads a skin's
 * bitmap and XML description, either itself or by taking a prefetch done on a worker thread, and
 * changes nothing until both are read. It then unloads the old skin and builds each element in
 * file order into TSkinState. That state is one process-wide record, reached through State() and
 * the accessor functions at the end. Controls are hidden children of a single TSkinSurface, which
 * paints every control's picture over the shared skin bitmap and forwards mouse events to the
 * control under the pointer or to the one holding the press. The parsing rules for integers,
 * colours and scaling are shared by the loader and by EnumerateSkins.
 */
#include "skin/QORskins.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <sys/stat.h>

#include "common/QORUtils.h"
#include "common/Rounding.h"
#include "skin/QORActions.h"
#include "skin/QORLevel.h"
#include "skin/QORskinBeatDisplay.h"
#include "skin/QORskinButton.h"
#include "skin/QORskinDropArea.h"
#include "skin/QORskinRoundSlider.h"
#include "skin/QORskinSlider.h"
#include "skin/QORskinTextArea.h"
#include "skin/SkinBitmapFile.h"

namespace fs = std::filesystem;

namespace {

// One element of a skin file, read ahead of building anything.
struct TSkinElement {
    std::string Name;
    // Keyed with std::less<> so Find can look up a string_view without building a std::string.
    std::map<std::string, std::string, std::less<>> Attrs;
};

// Every control list holds QPointers, so a control Qt has already destroyed reads as null instead
// of dangling.
struct TSkinState {
    std::vector<TDataSkin> list;
    // Set only after LoadSkin has built every element. UnloadSkin does nothing while it is false.
    bool loaded = false;
    double scale = 1.0;
    int windowWidth = 800;
    int windowHeight = 600;
    std::vector<QPointer<TSKINButton>> buttons;
    std::vector<QPointer<TSKINSlider>> sliders;
    std::vector<QPointer<TSKINRoundSlider>> knobs;
    std::vector<QPointer<TSKINBeatDisplay>> beatDisplays;
    std::vector<QPointer<TSKINTextArea>> textAreas;
    std::vector<QPointer<TSKINDropArea>> dropAreas;
    std::unique_ptr<ISkinBrowserTree> tree;
    QPointer<QObject> treeObject; // the tree as a widget: Qt may free it with the window
    QPointer<TSkinSurface> surface;
    TListStyle listStyle;
    bool listStyled = false; // the loaded skin has a "list" element
    // The host given to the last LoadSkin. UnloadSkin uses it to hide the song list, meters and
    // search box that the host owns.
    ISkinHost *host = nullptr;
};

// A function-local static, built on first use and shared by every function here.
TSkinState &State()
{
    static TSkinState state;
    return state;
}

std::string Upper(std::string_view s)
{
    std::string u(s);
    // The cast to unsigned char keeps bytes above 127 inside the range std::toupper accepts.
    for (char &c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

const std::string *Attr(const TXmlParser &parser, std::string_view name)
{
    // Null when the parser's current tag has no attribute of that name.
    const TAttr *a = parser.Attributes().Find(name);
    return a ? &a->Value : nullptr;
}

// A control keeps a picture of its own size; one larger than Qt lets a skin bitmap be
// (its image allocation limit) is refused like a control without a size.
bool PictureFits(int width, int height)
{
    // Falls back to 128 MB when Qt reports no limit of its own.
    const int64_t limitMB = QImageReader::allocationLimit() > 0 ? QImageReader::allocationLimit() : 128;
    // At four bytes a pixel a 128 MB limit allows 33,554,432 pixels, so 8192x4096 fits and
    // 8192x4097 does not. The product is taken in 64 bits, so large sides cannot overflow it.
    return static_cast<int64_t>(width) * height <= limitMB * 1024 * 1024 / 4;
}

// A knob's dot as a skin may write it, radius and size of any value, brought within the
// knob. A dot that covers the knob wherever it stands becomes the smallest dot that does,
// one that never reaches the knob is not drawn: neither changes a pixel. What is left is
// held to a reach that keeps the drawing's arithmetic far from overflowing; at that size
// an arc across a knob is a straight line either way.
void BoundKnobDot(int &radius, int &dotSize, int knobSize)
{
    constexpr int MaxReach = 1 << 24;
    // A dot of size 0 or less is not drawn. Both values are left as written, and the radius is not
    // clamped either.
    if (dotSize <= 0)
        return;
    // A pixel's centre lies within knobSize of the knob's centre, and the dot's centre
    // within |radius| + 1 (rounding): two pixels of margin cover both roundings.
    const int64_t r = std::abs(int64_t(radius)), half = dotSize / 2;
    // Example with knobSize 40, radius 10 and dotSize 200: half is 100, which is at least 52, so
    // the dot becomes radius 0, size 84.
    if (half >= r + knobSize + 2) {
        radius = 0;
        dotSize = 2 * knobSize + 4;
    } else if (r - half > int64_t(knobSize) + 2) {
        dotSize = 0;
    }
    // MaxReach is 16,777,216, and a negative radius keeps its sign.
    radius = std::clamp(radius, -MaxReach, MaxReach);
    dotSize = std::min(dotSize, MaxReach);
}

// Reads the attributes of one element, with the loader's scaling.
class TElementReader {
public:
    // Holds a reference to the element, so a reader must not outlive it. Build makes a fresh one
    // for each element.
    TElementReader(const TSkinElement &e, double scale) : e_(e), scale_(scale) {}

    const std::string *Find(std::string_view name) const
    {
        const auto it = e_.Attrs.find(name);
        return it == e_.Attrs.end() ? nullptr : &it->second;
    }
    // A length or place: scaled, halves to even.
    int Int(std::string_view name) const { return Read(name, false, true); }
    // Counts, angles and densities are not lengths: never scaled.
    int Plain(std::string_view name) const { return Read(name, false, false); }
    // Scaled like Int, but rounded down. At scale 1.5 a size of 5 gives 7 here, where Int gives 8
    // (7.5 to even).
    int FontSize(std::string_view name) const { return Read(name, true, true); }
    TColor Color(std::string_view name) const
    {
        const std::string *v = Find(name);
        // A missing colour is 0, and so is one that fails to parse.
        return v ? ParseSkinColor(*v) : 0;
    }
    bool Bool(std::string_view name) const
    {
        const std::string *v = Find(name);
        // Only "yes", in any letter case, is true. Anything else, or no attribute at all, is
        // false.
        return v && Upper(*v) == "YES";
    }
    std::string String(std::string_view name) const
    {
        const std::string *v = Find(name);
        return v ? *v : std::string();
    }
    int Align(std::string_view name) const
    {
        const std::string u = Upper(String(name));
        // 1 is centre and 2 is right. A missing or unknown word gives 0.
        return u == "CENTER" ? 1 : u == "RIGHT" ? 2 : 0;
    }
    // A face corner; a missing pair takes the fallback.
    QPoint Face(std::string_view xName, std::string_view yName, QPoint fallback) const
    {
        const int x = Int(xName), y = Int(yName);
        // Read returns -1 for a missing or unparseable value, so a corner written as -1 also
        // counts as missing. Either half missing drops both halves, giving the fallback.
        return (x == -1 || y == -1) ? fallback : QPoint(x, y);
    }
    // Missing attributes come through as -1 each.
    QRect Bounds() const { return QRect(Int("posx"), Int("posy"), Int("width"), Int("height")); }
    // A missing width or height reads as -1, so it fails here just like a written 0.
    bool HasSize() const { return Int("width") > 0 && Int("height") > 0 && PictureFits(Int("width"), Int("height")); }
    TSkinFont Font(const char *defaultName, int defaultSize) const
    {
        TSkinFont f;
        const std::string *name = Find("fontname");
        f.Name = name ? *name : defaultName;
        // A fontsize that is present but unparseable gives -1, not the default.
        f.Size = Find("fontsize") ? FontSize("fontsize") : defaultSize;
        f.Color = Color("fontcolor");
        f.Bold = Bool("fontbold");
        f.Italic = Bool("fontitalic");
        return f;
    }

private:
    // Returns -1 when the attribute is absent or is not a valid skin integer. Scaling applies only
    // to a value that parsed.
    int Read(std::string_view name, bool roundDown, bool scaled) const
    {
        const std::string *v = Find(name);
        int32_t value;
        if (!v || !ParseSkinInt(*v, value))
            return -1;
        return scaled ? ScaleSkinInt(value, scale_, roundDown) : value;
    }

    const TSkinElement &e_;
    double scale_;
};

// What a load reads before it changes anything.
struct TSkinFiles {
    QImage bitmap;
    // These defaults stand when the root tag does not set them.
    int width = 800;
    int height = 600;
    double scale = 1.0;
    std::vector<TSkinElement> elements;
};

// The scale factor a root asks for; a width of 0 or less counts as not given (it would
// divide by zero).
bool ConvertWidth(const std::string *text, int32_t &from)
{
    // Example: screenwidth 1024 with convertintegersfromwidth 800 gives a scale of 1.28 in
    // ReadSkinFiles.
    return text && ParseSkinInt(*text, from) && from > 0;
}

// The window's size is a 16-bit value; anything outside 1..32767 takes the default.
int RootSize(const std::string *text, int fallback)
{
    int32_t v;
    // Example: "0", "40000" or "abc" all give the fallback. "1024" is kept.
    return text && ParseSkinInt(*text, v) && v > 0 && v <= 32767 ? v : fallback;
}

// Every start tag must be the zorvxskin root, so an element written with a separate closing tag
// fails the whole read. Only self-closing tags are gathered, in file order. On failure out may be
// partly filled, but LoadSkin uses it only after a true return.
bool ReadSkinFiles(const std::string &base, TSkinFiles &out)
{
    if (!ReadSkinBitmap(base + ".bmp", out.bitmap))
        return false;

    TXmlParser parser;
    if (!parser.LoadFromFile(base + ".xml"))
        return false;
    parser.StartScan();
    while (parser.Scan()) {
        if (parser.PartType() == ptStartTag) {
            if (parser.PartName() != "zorvxskin")
                return false;
            out.width = RootSize(Attr(parser, "screenwidth"), 800);
            out.height = RootSize(Attr(parser, "screenheight"), 600);
            int32_t from;
            out.scale = ConvertWidth(Attr(parser, "convertintegersfromwidth"), from)
                            ? static_cast<double>(out.width) / from
                            : 1.0;
        } else if (parser.PartType() == ptEmptyTag) {
            TSkinElement e;
            e.Name = parser.PartName();
            const TAttrList &attrs = parser.Attributes();
            for (size_t i = 0; i < attrs.Count(); ++i)
                e.Attrs.emplace(attrs[i].Name, attrs[i].Value);
            out.elements.push_back(std::move(e));
        }
    }
    return true;
}

// ---- Reading ahead ---------------------------------------------------------------------

// A file's identity as a prefetch saw it just before reading it.
struct TFileStamp {
    // A missing file is all zeros with exists false, so two missing stamps compare equal.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
    bool operator==(const TFileStamp &o) const
    {
        // Device, inode and both timestamps to the nanosecond are compared, so a file replaced by
        // another of the same size still shows as changed.
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

TFileStamp StampOf(const std::string &path)
{
    TFileStamp f;
    struct stat s {};
    // stat failing for any reason is treated as the file not existing.
    if (stat(path.c_str(), &s) != 0)
        return f;
    f.exists = true;
    f.device = s.st_dev;
    f.inode = s.st_ino;
    f.size = s.st_size;
    f.modified = s.st_mtim;
    f.changed = s.st_ctim;
    return f;
}

// Threading: the thread alone writes files, ok and the stamps; the user-interface
// thread reads them only after joining it.
struct TSkinPrefetch {
    std::string basePath;
    TFileStamp xml, bmp;
    TSkinFiles files;
    bool ok = false;
    std::thread thread;
    ~TSkinPrefetch()
    {
        if (thread.joinable())
            thread.join();
    }
};
// Holds at most one prefetch. PrefetchSkin and ForgetSkinPrefetch join the old one before
// replacing or dropping it.
std::unique_ptr<TSkinPrefetch> gPrefetch;

// The prefetched files of basePath when they are still what is on disk; the prefetch
// ends either way.
bool TakePrefetched(const std::string &basePath, TSkinFiles &out)
{
    if (!gPrefetch)
        return false;
    // Moved out first, so the prefetch is used up whether or not it matches.
    std::unique_ptr<TSkinPrefetch> p = std::move(gPrefetch);
    // Blocks until the read finishes if the thread is still running.
    p->thread.join();
    // The stamps taken before reading are compared with fresh ones. Any edit made after the
    // prefetch started makes LoadSkin read the files again.
    if (!p->ok || p->basePath != basePath || !(p->xml == StampOf(basePath + ".xml")) ||
        !(p->bmp == StampOf(basePath + ".bmp")))
        return false;
    out = std::move(p->files);
    return true;
}

template <class T>
void FreeLastFirst(std::vector<QPointer<T>> &controls)
{
    // Controls are taken off the surface before they are deleted, so its entry list and hover or
    // capture pointers never hold a freed control. Entries run in reverse order of creation.
    TSkinSurface *surface = State().surface;
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        if (surface && *it)
            surface->RemoveControl(it->data());
        // A null QPointer yields nullptr here, and deleting that does nothing.
        delete it->data();
    }
    controls.clear();
}

// Binds a control to the object its keyword names. A second control naming the same
// object is bound too: both take its handlers, hint and values, so either works the
// operation, and the object follows the last one bound (it shows the object's state
// from then on).
template <class Action, size_t N, class Control>
void BindTo(std::array<std::unique_ptr<Action>, N> &actions, int index, int controlIndex, Control *control)
{
    // A negative index, or an empty slot, binds nothing, and the control then works no operation.
    if (index < 0 || !actions[index])
        return;
    actions[index]->Bind(controlIndex, control);
}

// Made once per load. It reads files_ by reference, so it lives only while LoadSkin's TSkinFiles
// does.
class TSkinBuilder {
public:
    TSkinBuilder(ISkinHost &host, const TSkinFiles &files) : host_(host), files_(files), s_(State()) {}

    void Build(const TSkinElement &e)
    {
        const TElementReader r(e, files_.scale);
        const std::string &n = e.Name;
        // Names are matched exactly and case-sensitively. Unknown elements are skipped.
        if (n == "button")
            Button(r);
        else if (n == "slider")
            Slider(r);
        else if (n == "roundslider")
            RoundSlider(r);
        else if (n == "beatdisplay")
            BeatDisplay(r);
        else if (n == "textarea")
            TextArea(r);
        else if (n == "droparea")
            DropArea(r);
        else if (n == "listsview")
            ListsView(r);
        else if (n == "list")
            List(r);
        else if (n == "search")
            Search(r);
        else if (n == "vumeter")
            VUMeter(r);
    }

private:
    QWidget *Parent() { return s_.surface; }
    // takesMouse is false only for drop areas, which ControlAt then passes over.
    void Add(QWidget *c, bool takesMouse = true) { s_.surface->AddControl(c, takesMouse); }

    void Button(const TElementReader &r)
    {
        // Elements past the type's limit, or without a usable size, are dropped silently.
        if (s_.buttons.size() >= MaxSkinButtons || !r.HasSize())
            return;
        TButtonSkin k;
        k.Bounds = r.Bounds();
        const QPoint pos = k.Bounds.topLeft();
        // The faces fall back down a chain. With only upx and upy given, the up, over and down
        // faces all use that corner. With none given, all three use the control's own position in
        // the bitmap.
        k.Up = r.Face("upx", "upy", pos);
        k.Over = r.Face("overx", "overy", k.Up);
        k.Down = r.Face("downx", "downy", k.Over);
        k.IsSwitch = r.Bool("isswitch");
        k.Sel = r.Face("selx", "sely", pos);
        k.OverSel = r.Face("overselx", "oversely", k.Sel);
        k.DownSel = r.Face("downselx", "downsely", k.OverSel);
        k.ShowLabel = r.Bool("showlabel");
        k.Font = r.Font("Small Fonts", 5);
        k.Font.Bold = k.Font.Italic = false;
        auto *c = new TSKINButton(Parent(), k, SkinBitmap());
        // The control's position in s_.buttons is the index the binding refers to.
        const int index = static_cast<int>(s_.buttons.size());
        s_.buttons.emplace_back(c);
        BindTo(ButtonActions, FindButtonAction(r.String("action")), index, static_cast<ISkinButton *>(c));
        Add(c);
    }

    void Slider(const TElementReader &r)
    {
        if (s_.sliders.size() >= MaxSkinSliders || !r.HasSize())
            return;
        TSliderSkin k;
        k.Bounds = r.Bounds();
        k.Up = r.Face("upx", "upy", k.Bounds.topLeft());
        k.Over = r.Face("overx", "overy", k.Up);
        k.CursorWidth = r.Int("cursorwidth");
        k.CursorHeight = r.Int("cursorheight");
        // No fallback here: a missing coordinate stays -1.
        k.CursorUp = QPoint(r.Int("cursorupx"), r.Int("cursorupy"));
        k.CursorOver = r.Face("cursoroverx", "cursorovery", k.CursorUp);
        k.MarkerColor = r.Color("markercolor");
        k.Mask = QPoint(r.Int("maskx"), r.Int("masky"));
        // One missing mask coordinate discards the other, so a half-given mask never mixes a real
        // value with -1.
        if (k.Mask.x() == -1 || k.Mask.y() == -1)
            k.Mask = QPoint(-1, -1);
        auto *c = new TSKINSlider(Parent(), k, SkinBitmap());
        const int index = static_cast<int>(s_.sliders.size());
        s_.sliders.emplace_back(c);
        BindTo(SliderActions, FindSliderAction(r.String("action")), index, static_cast<ISkinSlider *>(c));
        Add(c);
    }

    void RoundSlider(const TElementReader &r)
    {
        const int size = r.Int("size");
        // A knob is square: "size" alone gives both sides.
        if (s_.knobs.size() >= MaxSkinRoundSliders || size <= 0 || !PictureFits(size, size))
            return;
        TRoundSliderSkin k;
        k.Bounds = QRect(r.Int("posx"), r.Int("posy"), size, size);
        k.Up = r.Face("upx", "upy", k.Bounds.topLeft());
        k.Over = r.Face("overx", "overy", k.Up);
        k.Radius = r.Int("radius");
        k.CursorSize = r.Int("cursorsize");
        BoundKnobDot(k.Radius, k.CursorSize, size);
        k.Positions = r.Plain("positions");
        // The start angle and rotation are unscaled, and default to 135 and 270 when absent. A
        // written value that fails to parse still gives -1.
        k.StartAngle = r.Find("startangle") ? r.Plain("startangle") : 135;
        k.Rotation = r.Find("rotation") ? r.Plain("rotation") : 270;
        k.CursorColor = r.Color("cursorcolor");
        k.FocusedCursorColor = r.Color("focusedcursorcolor");
        k.Continuous = r.Bool("continuous");
        k.Gap = r.Find("spacebetweenpositions") ? r.Int("spacebetweenpositions") : 0;
        k.Aliasing = r.Find("aliasing") ? r.Plain("aliasing") : 1;
        k.WindowWidth = s_.windowWidth;
        k.WindowHeight = s_.windowHeight;
        auto *c = new TSKINRoundSlider(Parent(), k, SkinBitmap());
        const int index = static_cast<int>(s_.knobs.size());
        s_.knobs.emplace_back(c);
        // Knobs share SliderActions with sliders, but their index counts within s_.knobs only.
        BindTo(SliderActions, FindSliderAction(r.String("action")), index, static_cast<ISkinRoundSlider *>(c));
        Add(c);
    }

    void BeatDisplay(const TElementReader &r)
    {
        if (s_.beatDisplays.size() >= MaxSkinBeatDisplays || !r.HasSize())
            return;
        TBeatDisplaySkin k;
        k.Bounds = r.Bounds();
        k.Up = r.Face("upx", "upy", k.Bounds.topLeft());
        k.Over = r.Face("overx", "overy", k.Up);
        k.DataColor = r.Color("datacolor");
        k.LoopColor = r.Color("loopcolor");
        k.CueColor = r.Color("cuecolor");
        k.CursorColor = r.Color("cursorcolor");
        k.BeatDiffVisible = r.Bool("beatdiffvisible");
        // No fallback here: a missing coordinate stays -1.
        k.BeatDiff = QPoint(r.Int("beatdiffx"), r.Int("beatdiffy"));
        auto *c = new TSKINBeatDisplay(Parent(), k, SkinBitmap());
        const int index = static_cast<int>(s_.beatDisplays.size());
        s_.beatDisplays.emplace_back(c);
        BindTo(BeatDisplayActions, FindBeatDisplayAction(r.String("action")), index,
               static_cast<ISkinBeatDisplay *>(c));
        Add(c);
    }

    void TextArea(const TElementReader &r)
    {
        if (s_.textAreas.size() >= MaxSkinTextAreas || !r.HasSize())
            return;
        TTextAreaSkin k;
        k.Bounds = r.Bounds();
        k.BackColor = r.Color("backcolor");
        // Without a fontsize attribute the size is -1.
        k.Font = r.Font("Arial", -1);
        k.Align = r.Align("fontalign");
        k.BorderVisible = r.Bool("bordervisible");
        k.Transparent = r.Bool("transparent");
        auto *c = new TSKINTextArea(Parent(), k, SkinBitmap());
        const int index = static_cast<int>(s_.textAreas.size());
        s_.textAreas.emplace_back(c);
        BindTo(TextActions, FindTextAction(r.String("action")), index, static_cast<ISkinTextArea *>(c));
        Add(c);
    }

    void DropArea(const TElementReader &r)
    {
        if (s_.dropAreas.size() >= MaxSkinDropAreas || !r.HasSize())
            return;
        TDropAreaSkin k;
        k.Bounds = r.Bounds();
        k.BorderVisible = r.Bool("bordervisible");
        auto *c = new TSKINDropArea(Parent(), k, SkinBitmap());
        const int index = static_cast<int>(s_.dropAreas.size());
        s_.dropAreas.emplace_back(c);
        BindTo(DropActions, FindDropAreaAction(r.String("action")), index, static_cast<ISkinDropArea *>(c));
        // Left out of hit testing: the surface draws the area only as an inverted frame.
        Add(c, false);
    }

    void ListsView(const TElementReader &r)
    {
        // Only the first listsview that yields a tree is built. If the host returns none, a later
        // listsview element may still try.
        if (s_.tree || !r.HasSize())
            return;
        TBrowserTreeSkin k;
        k.Bounds = r.Bounds();
        k.Up = r.Face("upx", "upy", k.Bounds.topLeft());
        k.Over = r.Face("overx", "overy", k.Up);
        k.LinesColor = r.Color("linescolor");
        k.TextColor = r.Color("textcolor");
        k.TextSelectedColor = r.Color("textselectedcolor");
        k.TextFocusedColor = r.Color("textfocusedcolor");
        k.CursorColor = r.Color("cursorcolor");
        k.CursorFocusedColor = r.Color("cursorfocusedcolor");
        k.ScrollSliderColor = r.Color("scrollslidercolor");
        k.ScrollSliderBorderColor = r.Color("scrollsliderbordercolor");
        k.Font = r.Font("Arial", -1);
        k.Font.Color = 0;
        k.Icons = QPoint(r.Int("iconx"), r.Int("icony"));
        // The tree is parented to the host's skin parent rather than the surface, so it is an
        // ordinary widget that Qt may destroy along with that parent.
        s_.tree = host_.CreateBrowserTree(host_.SkinParent(), k, SkinBitmap());
        if (!s_.tree)
            return;
        // Kept as a QPointer so UnloadSkin can tell that Qt has already destroyed the tree.
        s_.treeObject = dynamic_cast<QObject *>(s_.tree.get());
        // The callbacks capture the host, not this builder, because the builder is gone once
        // LoadSkin returns.
        ISkinHost *host = &host_;
        s_.tree->SetOnStartChange([host] { host->ListStartChange(); });
        s_.tree->SetOnEndChange([host] { host->ListEndChange(); });
        s_.tree->SetOnDrop([host] { host->DoDropList(); });
    }

    void List(const TElementReader &r)
    {
        ISkinSongList *list = host_.SongList();
        // Without a song list, no style is stored either, and listStyled stays false.
        if (!list || !r.HasSize())
            return;
        TListStyle st;
        st.Font = r.Font("Arial", -1);
        st.Font.Bold = st.Font.Italic = false;
        st.CursorFontColor = r.Color("cursorfontcolor");
        st.NextSongColor = r.Color("nextsongcolor");
        st.InsertedColor = r.Color("insertedcolor");
        st.BetweenLines = r.Int("betweenlines");
        st.BeforeHeader = r.Int("beforeheader");
        st.AfterHeader = r.Int("afterheader");
        st.GridColor = r.Color("gridcolor");
        st.CursorColor = r.Color("cursorcolor");
        st.SliderColor = r.Color("slidercolor");
        st.GeneralOverColor = r.Color("generalovercolor");
        st.HeaderColor = r.Color("headercolor");
        st.HeaderBorderColor = r.Color("headerbordercolor");
        st.HeaderOverColor = r.Color("headerovercolor");
        // Each later "list" element replaces the stored style.
        s_.listStyle = st;
        s_.listStyled = true;
        const QRect bounds = r.Bounds();
        list->SetBounds(bounds);
        list->SetVisible(true);
        list->SetListFont(st.Font);
        list->SetImage(SkinBitmap(), bounds);
        // List indices run from 1 to ListCount.
        for (int i = 1; i <= list->ListCount(); ++i)
            list->ApplyListStyle(i, st);
        list->Redraw();
    }

    void Search(const TElementReader &r)
    {
        ISkinSearchBox *box = host_.SearchBox();
        if (!box || !r.HasSize())
            return;
        box->SetBounds(r.Bounds());
        box->SetBackColor(r.Color("backcolor"));
        box->SetSearchFont(r.Font("Arial", -1));
        box->SetVisible(true);
    }

    void VUMeter(const TElementReader &r)
    {
        if (!r.HasSize())
            return;
        static constexpr std::array<std::string_view, LevelMeterCount> names = {"decka", "deckb", "masterl",
                                                                                "masterr"};
        const std::string action = r.String("action");
        // The action must match one of the names exactly. Its position in names is cast to the
        // meter id.
        const auto it = std::find(names.begin(), names.end(), action);
        if (it == names.end())
            return;
        TQORLevel *meter = host_.LevelMeter(static_cast<TLevelMeterId>(it - names.begin()));
        if (!meter)
            return;
        meter->setGeometry(r.Bounds());
        static constexpr std::array<const char *, 4> lit = {"colorlow", "colormid", "colorhigh", "colormid2"};
        static constexpr std::array<const char *, 4> unlit = {"backcolorlow", "backcolormid", "backcolorhigh",
                                                              "backcolormid2"};
        // Each of the four slots has a lit and an unlit colour, and a missing one is 0.
        for (int i = 0; i < 4; ++i) {
            meter->SetColor(i, r.Color(lit[i]));
            meter->SetColorD(i, r.Color(unlit[i]));
        }
        meter->show();
        // Raised so the meter stays above the surface, which LoadSkin lowers.
        meter->raise();
    }

    ISkinHost &host_;
    const TSkinFiles &files_;
    TSkinState &s_;
};

template <class Action, size_t N>
void UnbindAll(std::array<std::unique_ptr<Action>, N> &actions)
{
    // Only slots currently bound are unbound.
    for (auto &a : actions)
        if (a && a->BoundIndex() != -1)
            a->Unbind();
}

} // namespace

// ---- The surface -----------------------------------------------------------------------

TSkinSurface::TSkinSurface(QWidget *window) : QWidget(window)
{
    // Paint fills every dirty pixel, black outside the bitmap and the bitmap inside, so Qt need
    // not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, moves with no button held would not reach the surface, and hover would not
    // follow the pointer.
    setMouseTracking(true);
}

void TSkinSurface::AddControl(QWidget *control, bool takesMouse)
{
    // Hidden for good: a child that is neither shown nor hidden would be shown with the
    // window (a skin loaded before the window is first shown), and Qt would then lay out,
    // show and paint every control as a widget of its own besides the surface.
    control->hide();
    controls_.push_back({control, takesMouse});
    update(control->geometry());
}

void TSkinSurface::RemoveControl(QWidget *control)
{
    // Hover and capture are cleared too, so later events can never be forwarded to a removed
    // control.
    std::erase_if(controls_, [control](const Entry &e) { return e.control == control; });
    if (hovered_ == control)
        hovered_ = nullptr;
    if (captured_ == control)
        captured_ = nullptr;
    update(control->geometry());
}

QWidget *TSkinSurface::ControlAt(const QPoint &pos) const
{
    // Searches back to front: the control added last is painted last, so it is on top and wins the
    // hit.
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
        if (it->takesMouse && it->control->isEnabled() && it->control->geometry().contains(pos))
            return it->control;
    return nullptr;
}

void TSkinSurface::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // Rectangle by rectangle: a display tick changes a few small controls far apart,
    // whose bounding rectangle would be most of the window. Each is clipped, so a
    // control or an inverted frame across two of them is drawn once.
    const QRegion &dirty = event->region();
    // A single rectangle needs no extra clip.
    if (dirty.rectCount() <= 1) {
        Paint(p, event->rect());
        return;
    }
    for (const QRect &r : dirty) {
        p.setClipRect(r);
        Paint(p, r);
    }
}

void TSkinSurface::Paint(QPainter &p, const QRect &dirty)
{
    // The bitmap is the one LoadSkin installs, shared by every control.
    const QImage &bitmap = SkinBitmap();
    // Black where the window is larger than its picture.
    const QRegion outside = QRegion(dirty) - QRegion(bitmap.rect());
    for (const QRect &r : outside)
        p.fillRect(r, Qt::black);
    CopyRect(p, dirty.x(), dirty.y(), bitmap, dirty.x(), dirty.y(), dirty.width(), dirty.height());
    std::vector<QRect> frames;
    // Control pictures are drawn in the order they were added, so later elements cover earlier
    // ones.
    for (const Entry &e : controls_) {
        const QRect g = e.control->geometry();
        if (!g.intersects(dirty))
            continue;
        if (auto *w = dynamic_cast<TSkinWidget *>(e.control))
            p.drawImage(g.topLeft(), w->Picture());
        else if (auto *d = dynamic_cast<TSKINDropArea *>(e.control); d && d->BorderVisible())
            frames.push_back(g);
    }
    // Drop-area borders invert what lies under them.
    if (!frames.empty()) {
        p.save();
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        // Each edge is filled once, with no corner shared. XOR-ing a pixel twice would restore it.
        // Example: a frame 1 wide and 5 tall gets the top row, the bottom row and the left column
        // for the middle 3 rows, and no right column.
        for (const QRect &g : frames) {
            const int w = g.width(), h = g.height();
            p.fillRect(QRect(g.x(), g.y(), w, 1), Qt::white);
            if (h > 1)
                p.fillRect(QRect(g.x(), g.bottom(), w, 1), Qt::white);
            if (h > 2) {
                p.fillRect(QRect(g.x(), g.y() + 1, 1, h - 2), Qt::white);
                if (w > 1)
                    p.fillRect(QRect(g.right(), g.y() + 1, 1, h - 2), Qt::white);
            }
        }
        p.restore();
    }
}

void TSkinSurface::FollowPointer()
{
    // A held button means a press is in progress, and its capture must stay.
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        return;
    captured_ = nullptr;
    const QPoint pos = mapFromGlobal(QCursor::pos());
    // Outside the surface nothing is lit.
    HoverTo(rect().contains(pos) ? ControlAt(pos) : nullptr);
}

bool TSkinSurface::event(QEvent *event)
{
    // A modal dialog (opened by a press) takes the release and every move while it is
    // open; the surface hears of it only when the window is active again, or when the
    // pointer comes back in. The control lit before the dialog must not stay lit where
    // the pointer no longer is.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Enter)
        FollowPointer();
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        QWidget *c = ControlAt(help->pos());
        const auto *w = dynamic_cast<TSkinWidget *>(c);
        // A skin widget's own hint comes first, then the Qt tool tip. With no control under the
        // pointer the text is empty.
        const QString text = w ? QString::fromStdString(w->Hint()) : c ? c->toolTip() : QString();
        ShowSkinHint(text, help->globalPos(), this, c ? c->geometry() : QRect());
        // Handled here, so Qt's default tool tip never shows as well.
        return true;
    }
    return QWidget::event(event);
}

void TSkinSurface::Forward(QWidget *to, QMouseEvent *event)
{
    // Controls are hidden and get no mouse events of their own. The position is moved into the
    // control's coordinates, so a press at (120,45) on a control at (100,40) arrives at (20,5).
    const QPointF local = event->position() - QPointF(to->pos());
    QMouseEvent routed(event->type(), local, event->scenePosition(), event->globalPosition(), event->button(),
                       event->buttons(), event->modifiers());
    // Sent synchronously, so the control has handled the event before this returns.
    QCoreApplication::sendEvent(to, &routed);
}

void TSkinSurface::HoverTo(QWidget *control)
{
    if (hovered_ == control)
        return;
    // Only skin widgets hear of enter and leave, but any control can still be recorded as hovered.
    if (auto *old = dynamic_cast<TSkinWidget *>(hovered_.data()))
        old->NotifyLeave();
    hovered_ = control;
    if (auto *now = dynamic_cast<TSkinWidget *>(control))
        now->NotifyEnter();
}

void TSkinSurface::mousePressEvent(QMouseEvent *event)
{
    // A press with no other button held starts afresh: a release that never came (a
    // dialog the last press opened took it) must not leave the old control captured.
    if (captured_ && (event->buttons() & ~event->button()) == Qt::NoButton)
        captured_ = nullptr;
    if (!captured_) {
        HoverTo(ControlAt(event->position().toPoint()));
        // The press's control keeps every later move and release until all buttons are up.
        captured_ = hovered_;
    }
    if (captured_)
        Forward(captured_, event);
    else
        event->ignore(); // no control here: the window's own press (its drag)
}

// A double click arrives in place of the second press.
void TSkinSurface::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void TSkinSurface::mouseReleaseEvent(QMouseEvent *event)
{
    // Kept because the capture may be cleared on the next line, yet the release still belongs to
    // the pressed control.
    QPointer<QWidget> target = captured_;
    // With another button still held, the capture stays.
    if (event->buttons() == Qt::NoButton)
        captured_ = nullptr;
    if (target)
        Forward(target, event);
    else
        event->ignore();
    // After the last button is released the pointer may be over another control, so hover is
    // worked out afresh.
    if (!captured_)
        HoverTo(ControlAt(event->position().toPoint()));
}

void TSkinSurface::mouseMoveEvent(QMouseEvent *event)
{
    // While a button is held the pressed control gets every move and works out
    // leaving and coming back itself; with none held its release was lost.
    if (captured_ && event->buttons() == Qt::NoButton)
        captured_ = nullptr;
    if (captured_) {
        Forward(captured_, event);
        return;
    }
    HoverTo(ControlAt(event->position().toPoint()));
    if (hovered_)
        Forward(hovered_, event);
    // Ignored even after forwarding, so the window also sees the move.
    event->ignore(); // the window follows the mouse while it is dragged
}

void TSkinSurface::leaveEvent(QEvent *)
{
    // A captured control keeps its hover while the pointer is outside.
    if (!captured_)
        HoverTo(nullptr);
}

// ---- Value rules -----------------------------------------------------------------------

bool ParseSkinInt(std::string_view text, int32_t &value)
{
    bool negative = false;
    size_t i = 0;
    // An optional sign, then an optional '$' for hexadecimal, then digits only. Spaces or a
    // trailing character fail, as does "0x10".
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= text.size())
        return false;
    uint64_t v = 0;
    const char *first = text.data() + i, *last = text.data() + text.size();
    // Parsing into 64 bits makes an over-long number fail here instead of wrapping.
    const auto [p, ec] = std::from_chars(first, last, v, base);
    if (ec != std::errc() || p != last || (first < last && (*first == '-' || *first == '+')))
        return false;
    // Hexadecimal takes all 32 bits (as "$FFFFFFFF" is -1); decimal must fit the range.
    if (base == 16) {
        // More than eight hex digits' worth fails. Example: "$100000000".
        if (v > 0xFFFFFFFFull)
            return false;
        // Example: "$FFFFFFFF" reads as -1, and "$80000000" as INT32_MIN.
        const int64_t s = static_cast<int32_t>(static_cast<uint32_t>(v));
        value = static_cast<int32_t>(negative ? -s : s);
        // "-$80000000" fails: its negation does not fit 32 bits.
        return !(negative && s == INT32_MIN);
    }
    // Example: "-2147483648" is accepted and "2147483648" fails.
    if (v > (negative ? 2147483648ull : 2147483647ull))
        return false;
    value = static_cast<int32_t>(negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
    return true;
}

TColor ParseSkinColor(std::string_view text)
{
    std::string t(text);
    // "#123456" is read the same as "$123456".
    if (!t.empty() && t[0] == '#')
        t[0] = '$';
    int32_t v;
    if (!ParseSkinInt(t, v))
        return 0;
    const uint32_t rgb = static_cast<uint32_t>(v) & 0xFFFFFF;
    // The low and high bytes swap: "$123456" gives 0x563412. The top byte of the value is dropped,
    // and an unparseable text gives 0.
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

int32_t ScaleSkinInt(int32_t value, double factor, bool roundDown)
{
    const double v = value * factor;
    if (roundDown) {
        // Example: floor of 4.5 is 4 and floor of -1.5 is -2. Values past the 32-bit range are
        // held at its ends.
        const double f = std::floor(v);
        return f >= 2147483647.0 ? INT32_MAX : f <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(f);
    }
    return RoundHalfEven(v);
}

// The same rules as TElementReader, but read straight from the parser's current tag and never
// scaled.
int32_t ReadSkinInt(std::string_view name, const TXmlParser &parser)
{
    const std::string *v = Attr(parser, name);
    int32_t value;
    return v && ParseSkinInt(*v, value) ? value : -1;
}

TColor ReadSkinColor(std::string_view name, const TXmlParser &parser)
{
    const std::string *v = Attr(parser, name);
    return v ? ParseSkinColor(*v) : 0;
}

bool ReadSkinBool(std::string_view name, const TXmlParser &parser)
{
    const std::string *v = Attr(parser, name);
    return v && Upper(*v) == "YES";
}

std::string ReadSkinString(std::string_view name, const TXmlParser &parser)
{
    const std::string *v = Attr(parser, name);
    return v ? *v : std::string();
}

int ReadSkinAlign(std::string_view name, const TXmlParser &parser)
{
    const std::string u = Upper(ReadSkinString(name, parser));
    return u == "CENTER" ? 1 : u == "RIGHT" ? 2 : 0;
}

// ---- The skin list ---------------------------------------------------------------------

const std::vector<TDataSkin> &SkinList()
{
    return State().list;
}

// A directory error ends the scan with whatever was read, and gives no error.
void EnumerateSkins(const std::string &folder)
{
    auto &list = State().list;
    list.clear();
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 4)
            continue;
        // The extension is compared in any letter case.
        std::string ext = Upper(name.substr(name.size() - 4));
        if (ext == ".XML")
            names.push_back(name);
    }
    // Sorted by byte value, so the list order does not depend on the directory's order.
    std::sort(names.begin(), names.end());
    TXmlParser parser;
    for (const std::string &name : names) {
        if (list.size() >= MaxSkins)
            break;
        const std::string base = folder + "/" + name.substr(0, name.size() - 4);
        if (!FileOrFolderExists(base + ".xml") || !parser.LoadFromFile(base + ".xml"))
            continue;
        parser.StartScan();
        while (parser.Scan()) {
            if (parser.PartType() != ptStartTag)
                continue;
            // Only the first start tag is read. A wrong root, a targetversion other than 5 or a
            // missing bitmap leaves the skin out of the list.
            if (parser.PartName() != "zorvxskin" || ReadSkinInt("targetversion", parser) != 5 ||
                !FileOrFolderExists(base + ".bmp"))
                break;
            TDataSkin d;
            d.Width = RootSize(Attr(parser, "screenwidth"), 800);
            d.Height = RootSize(Attr(parser, "screenheight"), 600);
            // Example: skinname "Dark" at 1024x768 with multilanguage yes and a conversion width
            // gives "Dark (1024x768) - [multi-language] - (EMULATED)".
            d.Name = ReadSkinString("skinname", parser) + " (" + std::to_string(d.Width) + "x" +
                     std::to_string(d.Height) + ")";
            if (ReadSkinBool("multilanguage", parser))
                d.Name += " - [multi-language]";
            int32_t from;
            if (ConvertWidth(Attr(parser, "convertintegersfromwidth"), from))
                d.Name += " - (EMULATED)";
            d.BasePath = base;
            list.push_back(std::move(d));
            break;
        }
    }
}

// ---- Loading and unloading ---------------------------------------------------------------

bool LoadSkin(const std::string &basePath, ISkinHost &host)
{
    if (!FileOrFolderExists(basePath + ".bmp") || !FileOrFolderExists(basePath + ".xml"))
        return false;
    // Both files are read and checked before the current skin is touched.
    TSkinFiles files;
    if (!TakePrefetched(basePath, files) && !ReadSkinFiles(basePath, files))
        return false;

    // Reached only once both files have been read, so a failed load keeps the current skin.
    UnloadSkin();
    TSkinState &s = State();
    SkinBitmap() = std::move(files.bitmap);
    s.host = &host;
    // The window is sized before the surface is given its geometry.
    host.SetSkinWindowSize(files.width, files.height);
    s.surface = new TSkinSurface(host.SkinParent());
    s.surface->setGeometry(0, 0, files.width, files.height);
    // Lowered so the host's own widgets, which the builder raises or shows, stay above it.
    s.surface->lower();
    s.surface->show();
    s.windowWidth = files.width;
    s.windowHeight = files.height;
    s.scale = files.scale;
    // The old list style is dropped before building, so a skin with no "list" element applies
    // none.
    s.listStyle = TListStyle();
    s.listStyled = false;

    TSkinBuilder builder(host, files);
    for (const TSkinElement &e : files.elements)
        builder.Build(e);
    // Set only after every element is built, and only then is the host told.
    s.loaded = true;
    host.SkinChanged();
    return true;
}

void PrefetchSkin(const std::string &basePath)
{
    // Any earlier prefetch is joined and discarded first.
    ForgetSkinPrefetch();
    auto p = std::make_unique<TSkinPrefetch>();
    p->basePath = basePath;
    TSkinPrefetch *work = p.get();
    try {
        p->thread = std::thread([work] {
            // Stamped before reading: a change while it reads shows as a difference.
            work->xml = StampOf(work->basePath + ".xml");
            work->bmp = StampOf(work->basePath + ".bmp");
            try {
                work->ok = work->xml.exists && work->bmp.exists && ReadSkinFiles(work->basePath, work->files);
            } catch (...) { // out of memory: LoadSkin reads for itself and says so
                work->ok = false;
            }
        });
    } catch (const std::system_error &) {
        // p is destroyed here with no joinable thread, and gPrefetch stays empty.
        return; // no thread to be had: LoadSkin reads for itself
    }
    gPrefetch = std::move(p);
}

void ForgetSkinPrefetch()
{
    if (gPrefetch) {
        // May wait for a read still in progress.
        gPrefetch->thread.join();
        gPrefetch.reset();
    }
}

void UnloadSkin()
{
    TSkinState &s = State();
    if (!s.loaded)
        return;
    s.loaded = false;
    s.listStyled = false;
    if (s.tree) {
        // A tree that went with its window is not freed twice.
        if (dynamic_cast<QObject *>(s.tree.get()) && !s.treeObject) {
            (void)s.tree.release();
        } else {
            // The callbacks are cleared before the reset, so nothing reaches the host while the
            // tree is torn down.
            s.tree->SetOnStartChange({});
            s.tree->SetOnEndChange({});
            s.tree->SetOnDrop({});
            s.tree.reset();
        }
    }
    if (ISkinHost *host = s.host) {
        // These widgets belong to the host: they are hidden, never deleted.
        if (ISkinSongList *list = host->SongList())
            list->SetVisible(false);
        for (int i = 0; i < LevelMeterCount; ++i)
            if (TQORLevel *m = host->LevelMeter(static_cast<TLevelMeterId>(i)))
                m->hide();
        if (ISkinSearchBox *box = host->SearchBox())
            box->SetVisible(false);
    }
    // Each kind is unbound before its controls are freed, so no action is left holding a deleted
    // control.
    UnbindAll(DropActions);
    FreeLastFirst(s.dropAreas);
    UnbindAll(TextActions);
    FreeLastFirst(s.textAreas);
    UnbindAll(BeatDisplayActions);
    FreeLastFirst(s.beatDisplays);
    UnbindAll(SliderActions);
    // Knobs and sliders share SliderActions, so one unbind covers both.
    FreeLastFirst(s.knobs);
    FreeLastFirst(s.sliders);
    UnbindAll(ButtonActions);
    FreeLastFirst(s.buttons);
    // Deleted last, after every control has been removed from it and freed.
    delete s.surface.data();
    s.host = nullptr;
}

TSkinSurface *SkinSurface()
{
    return State().surface;
}

bool SkinLoaded()
{
    return State().loaded;
}

double SkinScaleFactor()
{
    // The scale stays at the last loaded skin's value after an unload, as do the window sizes
    // below.
    return State().scale;
}

int SkinWindowWidth()
{
    return State().windowWidth;
}

int SkinWindowHeight()
{
    return State().windowHeight;
}

// Entries can be null when Qt has already destroyed a control.
const std::vector<QPointer<TSKINButton>> &SkinButtons() { return State().buttons; }
const std::vector<QPointer<TSKINSlider>> &SkinSliders() { return State().sliders; }
const std::vector<QPointer<TSKINRoundSlider>> &SkinRoundSliders() { return State().knobs; }
const std::vector<QPointer<TSKINBeatDisplay>> &SkinBeatDisplays() { return State().beatDisplays; }
const std::vector<QPointer<TSKINTextArea>> &SkinTextAreas() { return State().textAreas; }
const std::vector<QPointer<TSKINDropArea>> &SkinDropAreas() { return State().dropAreas; }

const TListStyle &SkinListStyle()
{
    return State().listStyle;
}

void ApplyListStyle(ISkinHost &host, int listIndex)
{
    // Does nothing when the host has no song list.
    if (ISkinSongList *list = host.SongList())
        ApplyListStyle(*list, listIndex);
}

void ApplyListStyle(ISkinSongList &list, int listIndex)
{
    // Applies only when the loaded skin had a "list" element. Otherwise the list keeps its own
    // look.
    if (State().listStyled)
        list.ApplyListStyle(listIndex, State().listStyle);
}
