// "xcore.dll": the plug-in host entries. They host the effect plug-ins Linux systems
// carry: LV2 (through lilv, from the folders of LV2_PATH or lilv's defaults) and LADSPA
// (the folders of LADSPA_PATH, else the standard ones). A plug-in with one or two audio
// inputs and as many outputs, and otherwise only control ports, is offered; a mono one
// runs as two instances, one a channel. Controls start at their defaults. The editor is
// a plain panel of sliders and switches built from the input control ports.
//
// The search remembers what it found (xcore_vst_cache.h): while no file in the plug-in
// folders changed, a start reads the list from that file instead of every description
// and library, and lilv reads the LV2 descriptions only when an LV2 plug-in is loaded.
//
// Threads: every entry point runs on the user-interface thread except "vst_process",
// which runs on the audio thread and never allocates, locks, waits or touches files:
// the editor writes control values as atomics that the audio thread copies to the
// plug-in's ports at the start of each block, and output controls come back the same
// way for the editor to show.
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QWidget>

#include <dlfcn.h>
#include <ladspa.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "libs/xcore/xcore_vst_cache.h"

#define XCORE_EXPORT extern "C" __attribute__((visibility("default")))

using TVstEnumCallback = int32_t (*)(const char *Path, const char *Name, int32_t Index);

namespace {

namespace fs = std::filesystem;

constexpr double SampleRate = 44100.0;
// The host hands over at most 4411 frames a call; longer calls are cut into blocks.
constexpr uint32_t MaxBlock = 4411;

enum TPluginKind { pkLadspa, pkLv2 };

// One offered plug-in, as found by the enumeration.
struct TFoundPlugin {
    TPluginKind Kind;
    std::string Path; // LADSPA: the library file; LV2: the plug-in's library file
    std::string Name;
    unsigned long LadspaIndex = 0;
    std::string Uri; // LV2
    std::string Label; // LADSPA
    std::string Shown; // the name as the enumeration last offered it
};

// What names a plug-in whatever else is installed: an LV2 plug-in's URI, a LADSPA
// plug-in's library and label. It is the text the enumeration passes as the path.
std::string IdentityOf(const TFoundPlugin &p)
{
    return p.Kind == pkLv2 ? p.Uri : p.Path + "#" + p.Label;
}

struct TControl {
    uint32_t Port;
    bool Output;
    std::string Name;
    float Min, Max, Default;
    bool Toggled, Integer, Logarithmic;
};

// A loaded plug-in: one instance for a stereo plug-in, two for a mono one.
struct TVstInstance {
    TFoundPlugin Plugin;
    int Instances = 1;
    // LADSPA
    void *Library = nullptr;
    const LADSPA_Descriptor *Descriptor = nullptr;
    LADSPA_Handle Ladspa[2] = {nullptr, nullptr};
    // LV2
    LilvInstance *Lv2[2] = {nullptr, nullptr};

    std::vector<uint32_t> AudioIn, AudioOut; // port indices, one or two
    std::vector<TControl> Controls;
    std::unique_ptr<std::atomic<float>[]> Values; // one per control: wanted (inputs) or last (outputs)
    std::vector<float> PortValues[2];             // each instance's port storage, by port index
    std::vector<float> In[2], Out[2];
    QWidget *Editor = nullptr;
    std::vector<QLabel *> OutputLabels;
};

struct THost {
    QWidget *MainWindow = nullptr;
    LilvWorld *World = nullptr;
    std::string WorldKey; // Lv2FolderKey of the folders just before World read them
    std::vector<TFoundPlugin> Found;
    std::set<TVstInstance *> Loaded;
};
THost gHost;

// ---- Control ranges ---------------------------------------------------------------

float LadspaDefault(const LADSPA_PortRangeHint &h, float lo, float hi)
{
    const auto d = h.HintDescriptor & LADSPA_HINT_DEFAULT_MASK;
    const bool log = LADSPA_IS_HINT_LOGARITHMIC(h.HintDescriptor) && lo > 0 && hi > 0;
    const auto between = [&](float w) {
        return log ? std::exp(std::log(lo) * (1 - w) + std::log(hi) * w) : lo * (1 - w) + hi * w;
    };
    switch (d) {
    case LADSPA_HINT_DEFAULT_MINIMUM: return lo;
    case LADSPA_HINT_DEFAULT_LOW: return between(0.25f);
    case LADSPA_HINT_DEFAULT_MIDDLE: return between(0.5f);
    case LADSPA_HINT_DEFAULT_HIGH: return between(0.75f);
    case LADSPA_HINT_DEFAULT_MAXIMUM: return hi;
    case LADSPA_HINT_DEFAULT_0: return 0;
    case LADSPA_HINT_DEFAULT_1: return 1;
    case LADSPA_HINT_DEFAULT_100: return 100;
    case LADSPA_HINT_DEFAULT_440: return 440;
    default: return std::clamp(0.0f, lo, hi);
    }
}

std::vector<std::string> LadspaFolders()
{
    std::vector<std::string> folders;
    const char *env = std::getenv("LADSPA_PATH");
    if (env && *env) {
        std::string s = env;
        size_t start = 0;
        while (start <= s.size()) {
            const size_t end = s.find(':', start);
            const std::string part = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!part.empty())
                folders.push_back(part);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    } else {
        folders = {"/usr/lib/ladspa", "/usr/local/lib/ladspa", "/usr/lib/x86_64-linux-gnu/ladspa"};
    }
    return folders;
}

// A LADSPA descriptor we can run: one or two audio inputs, as many outputs.
bool LadspaUsable(const LADSPA_Descriptor *d, std::vector<uint32_t> *In, std::vector<uint32_t> *Out)
{
    std::vector<uint32_t> in, out;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
        const auto pd = d->PortDescriptors[p];
        if (LADSPA_IS_PORT_AUDIO(pd))
            (LADSPA_IS_PORT_INPUT(pd) ? in : out).push_back(static_cast<uint32_t>(p));
    }
    if (in.empty() || in.size() > 2 || in.size() != out.size() || !d->instantiate || !d->connect_port || !d->run)
        return false;
    if (In)
        *In = in;
    if (Out)
        *Out = out;
    return true;
}

// Touches nothing shared (it runs beside EnumerateLv2): its finds go to Found, and
// every library it could open goes to Opened with what it offers. A library whose file
// is unchanged since Known saw it is not opened again.
void EnumerateLadspa(std::vector<TFoundPlugin> &Found, const std::map<std::string, TCachedLadspaLibrary> &Known,
                     std::map<std::string, TCachedLadspaLibrary> &Opened)
{
    std::set<std::string> seen;
    for (const auto &folder : LadspaFolders()) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (const auto &e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".so")
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto &file : files) {
            const std::string path = fs::absolute(file).string();
            if (!seen.insert(fs::canonical(file, ec).string()).second)
                continue;
            TCachedLadspaLibrary library;
            library.Key = FileKey(path);
            const auto known = Known.find(path);
            if (!library.Key.empty() && known != Known.end() && known->second.Key == library.Key) {
                library.Plugins = known->second.Plugins;
            } else {
                void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (!lib)
                    continue; // not remembered: tried again at the next search
                auto fn = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(lib, "ladspa_descriptor"));
                for (unsigned long i = 0; fn; ++i) {
                    const LADSPA_Descriptor *d = fn(i);
                    if (!d)
                        break;
                    if (LadspaUsable(d, nullptr, nullptr) && d->Name)
                        library.Plugins.push_back({i, d->Name, d->Label ? d->Label : ""});
                }
                dlclose(lib);
            }
            for (const TCachedLadspaPlugin &p : library.Plugins)
                Found.push_back({pkLadspa, path, p.Name, p.Index, {}, p.Label});
            if (!library.Key.empty())
                Opened[path] = std::move(library);
        }
    }
}

// ---- LV2 ----------------------------------------------------------------------------

struct TLv2Nodes {
    LilvNode *Audio, *Control, *Input, *Output, *Optional, *Toggled, *Integer, *Logarithmic, *SampleRate;
    explicit TLv2Nodes(LilvWorld *w)
        : Audio(lilv_new_uri(w, LV2_CORE__AudioPort)), Control(lilv_new_uri(w, LV2_CORE__ControlPort)),
          Input(lilv_new_uri(w, LV2_CORE__InputPort)), Output(lilv_new_uri(w, LV2_CORE__OutputPort)),
          Optional(lilv_new_uri(w, LV2_CORE__connectionOptional)), Toggled(lilv_new_uri(w, LV2_CORE__toggled)),
          Integer(lilv_new_uri(w, LV2_CORE__integer)),
          Logarithmic(lilv_new_uri(w, "http://lv2plug.in/ns/ext/port-props#logarithmic")),
          SampleRate(lilv_new_uri(w, LV2_CORE__sampleRate))
    {
    }
    ~TLv2Nodes()
    {
        for (LilvNode *n : {Audio, Control, Input, Output, Optional, Toggled, Integer, Logarithmic, SampleRate})
            lilv_node_free(n);
    }
};

// An LV2 plug-in we can run: no required features, audio ports as for LADSPA, every
// other port a control port or one that may stay unconnected.
bool Lv2Usable(const LilvPlugin *p, const TLv2Nodes &n, std::vector<uint32_t> *In, std::vector<uint32_t> *Out)
{
    LilvNodes *required = lilv_plugin_get_required_features(p);
    const bool needs = required && lilv_nodes_size(required) > 0;
    lilv_nodes_free(required);
    if (needs)
        return false;
    std::vector<uint32_t> in, out;
    const uint32_t count = lilv_plugin_get_num_ports(p);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(p, i);
        if (lilv_port_is_a(p, port, n.Audio)) {
            if (lilv_port_is_a(p, port, n.Input))
                in.push_back(i);
            else if (lilv_port_is_a(p, port, n.Output))
                out.push_back(i);
            else
                return false;
        } else if (!lilv_port_is_a(p, port, n.Control) && !lilv_port_has_property(p, port, n.Optional)) {
            return false;
        }
    }
    if (in.empty() || in.size() > 2 || in.size() != out.size())
        return false;
    if (In)
        *In = in;
    if (Out)
        *Out = out;
    return true;
}

// The folders of LV2_PATH, else lilv's own default ones, with "~" made the home folder.
// The world is given them explicitly, so that it reads exactly the folders whose
// fingerprint the remembered list carries.
std::vector<std::string> Lv2Folders()
{
    const char *env = std::getenv("LV2_PATH");
    const std::string path = env ? env : "~/.lv2:/usr/lib/x86_64-linux-gnu/lv2:/usr/lib/lv2:/usr/local/lib/lv2";
    const char *home = std::getenv("HOME");
    std::vector<std::string> folders;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part[0] == '~' && (part.size() == 1 || part[1] == '/'))
            part = (home ? std::string(home) : std::string()) + part.substr(1);
        if (!part.empty())
            folders.push_back(part);
        start = end + 1;
    }
    return folders;
}

// Key: the folders' fingerprint, taken before lilv reads them (a change while it reads
// then shows as a difference at the next search, never the other way round).
void LoadLv2World(const std::string &Key)
{
    if (gHost.World)
        return;
    gHost.WorldKey = Key;
    gHost.World = lilv_world_new();
    std::string path;
    for (const std::string &folder : Lv2Folders())
        path += (path.empty() ? "" : ":") + folder;
    LilvNode *option = lilv_new_string(gHost.World, path.c_str());
    lilv_world_set_option(gHost.World, LILV_OPTION_LV2_PATH, option);
    lilv_node_free(option);
    lilv_world_load_all(gHost.World);
}

// The world's instances hold on to it: it is read again only while none is loaded.
bool Lv2InstanceLoaded()
{
    return std::any_of(gHost.Loaded.begin(), gHost.Loaded.end(), [](const TVstInstance *v) { return v->Lv2[0]; });
}

void EnumerateLv2(const std::string &Key)
{
    if (gHost.World && gHost.WorldKey != Key && !Lv2InstanceLoaded()) {
        lilv_world_free(gHost.World);
        gHost.World = nullptr;
    }
    LoadLv2World(Key);
    const TLv2Nodes nodes(gHost.World);
    const LilvPlugins *plugins = lilv_world_get_all_plugins(gHost.World);
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin *p = lilv_plugins_get(plugins, i);
        if (!Lv2Usable(p, nodes, nullptr, nullptr))
            continue;
        LilvNode *name = lilv_plugin_get_name(p);
        char *library = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(p)), nullptr);
        gHost.Found.push_back({pkLv2, library ? library : "", name ? lilv_node_as_string(name) : "", 0,
                               lilv_node_as_uri(lilv_plugin_get_uri(p))});
        lilv_free(library);
        lilv_node_free(name);
    }
}

// ---- Loading ------------------------------------------------------------------------

void ConnectBuffers(TVstInstance &v)
{
    for (int k = 0; k < v.Instances; ++k) {
        const size_t channels = v.AudioIn.size();
        for (size_t c = 0; c < channels; ++c) {
            float *in = v.In[k + c].data();
            float *out = v.Out[k + c].data();
            if (v.Descriptor) {
                v.Descriptor->connect_port(v.Ladspa[k], v.AudioIn[c], in);
                v.Descriptor->connect_port(v.Ladspa[k], v.AudioOut[c], out);
            } else {
                lilv_instance_connect_port(v.Lv2[k], v.AudioIn[c], in);
                lilv_instance_connect_port(v.Lv2[k], v.AudioOut[c], out);
            }
        }
        for (const auto &c : v.Controls) {
            float *value = &v.PortValues[k][c.Port];
            if (v.Descriptor)
                v.Descriptor->connect_port(v.Ladspa[k], c.Port, value);
            else
                lilv_instance_connect_port(v.Lv2[k], c.Port, value);
        }
    }
}

void FreeInstance(TVstInstance *v)
{
    delete v->Editor;
    v->Editor = nullptr;
    for (int k = 0; k < 2; ++k) {
        if (v->Ladspa[k]) {
            if (v->Descriptor->deactivate)
                v->Descriptor->deactivate(v->Ladspa[k]);
            if (v->Descriptor->cleanup)
                v->Descriptor->cleanup(v->Ladspa[k]);
        }
        if (v->Lv2[k]) {
            lilv_instance_deactivate(v->Lv2[k]);
            lilv_instance_free(v->Lv2[k]);
        }
    }
    if (v->Library)
        dlclose(v->Library);
    delete v;
}

bool LoadLadspa(TVstInstance &v)
{
    v.Library = dlopen(v.Plugin.Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!v.Library)
        return false;
    auto fn = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(v.Library, "ladspa_descriptor"));
    v.Descriptor = fn ? fn(v.Plugin.LadspaIndex) : nullptr;
    if (!v.Descriptor || !LadspaUsable(v.Descriptor, &v.AudioIn, &v.AudioOut))
        return false;
    const LADSPA_Descriptor *d = v.Descriptor;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
        const auto pd = d->PortDescriptors[p];
        if (!LADSPA_IS_PORT_CONTROL(pd))
            continue;
        const LADSPA_PortRangeHint &h = d->PortRangeHints[p];
        const float scale = LADSPA_IS_HINT_SAMPLE_RATE(h.HintDescriptor) ? static_cast<float>(SampleRate) : 1.0f;
        float lo = LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor) ? h.LowerBound * scale : 0.0f;
        float hi = LADSPA_IS_HINT_BOUNDED_ABOVE(h.HintDescriptor) ? h.UpperBound * scale : std::max(lo + 1.0f, 1.0f);
        const bool toggled = LADSPA_IS_HINT_TOGGLED(h.HintDescriptor);
        if (toggled)
            lo = 0, hi = 1;
        if (hi < lo)
            std::swap(lo, hi);
        const float def = std::clamp(LadspaDefault(h, lo, hi), lo, hi);
        v.Controls.push_back({static_cast<uint32_t>(p), LADSPA_IS_PORT_OUTPUT(pd), d->PortNames[p] ? d->PortNames[p] : "",
                              lo, hi, def, toggled, LADSPA_IS_HINT_INTEGER(h.HintDescriptor) != 0,
                              LADSPA_IS_HINT_LOGARITHMIC(h.HintDescriptor) && lo > 0});
    }
    v.Instances = v.AudioIn.size() == 1 ? 2 : 1;
    for (int k = 0; k < v.Instances; ++k) {
        v.PortValues[k].assign(d->PortCount, 0.0f);
        v.Ladspa[k] = d->instantiate(d, static_cast<unsigned long>(SampleRate));
        if (!v.Ladspa[k])
            return false;
    }
    return true;
}

bool LoadLv2(TVstInstance &v)
{
    if (!gHost.World) // not yet read when the list came from the remembered search
        LoadLv2World(Lv2FolderKey(Lv2Folders()));
    const TLv2Nodes nodes(gHost.World);
    LilvNode *uri = lilv_new_uri(gHost.World, v.Plugin.Uri.c_str());
    const LilvPlugin *p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(gHost.World), uri);
    lilv_node_free(uri);
    if (!p || !Lv2Usable(p, nodes, &v.AudioIn, &v.AudioOut))
        return false;
    const uint32_t count = lilv_plugin_get_num_ports(p);
    std::vector<float> mins(count), maxs(count), defs(count);
    lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(p, i);
        if (!lilv_port_is_a(p, port, nodes.Control))
            continue;
        // A control declared relative to the sample rate holds its bounds and default as
        // fractions of it, as a LADSPA one does.
        const float scale = lilv_port_has_property(p, port, nodes.SampleRate) ? static_cast<float>(SampleRate) : 1.0f;
        float lo = std::isnan(mins[i]) ? 0.0f : mins[i] * scale;
        float hi = std::isnan(maxs[i]) ? std::max(lo + 1.0f, 1.0f) : maxs[i] * scale;
        if (hi < lo)
            std::swap(lo, hi);
        const float def = std::clamp(std::isnan(defs[i]) ? lo : defs[i] * scale, lo, hi);
        LilvNode *name = lilv_port_get_name(p, port);
        v.Controls.push_back({i, lilv_port_is_a(p, port, nodes.Output), name ? lilv_node_as_string(name) : "", lo, hi,
                              def, lilv_port_has_property(p, port, nodes.Toggled),
                              lilv_port_has_property(p, port, nodes.Integer),
                              lilv_port_has_property(p, port, nodes.Logarithmic) && lo > 0});
        lilv_node_free(name);
    }
    v.Instances = v.AudioIn.size() == 1 ? 2 : 1;
    for (int k = 0; k < v.Instances; ++k) {
        v.PortValues[k].assign(count, 0.0f);
        v.Lv2[k] = lilv_plugin_instantiate(p, SampleRate, nullptr);
        if (!v.Lv2[k])
            return false;
        // Optional ports we do not feed stay unconnected.
        for (uint32_t i = 0; i < count; ++i) {
            const LilvPort *port = lilv_plugin_get_port_by_index(p, i);
            if (!lilv_port_is_a(p, port, nodes.Control) && !lilv_port_is_a(p, port, nodes.Audio))
                lilv_instance_connect_port(v.Lv2[k], i, nullptr);
        }
    }
    return true;
}

// ---- The editor -----------------------------------------------------------------------

// Slider position (0..1000) <-> control value, logarithmic where the plug-in says so.
float SliderToValue(const TControl &c, int pos)
{
    const double w = pos / 1000.0;
    double v = c.Logarithmic ? std::exp(std::log(c.Min) * (1 - w) + std::log(c.Max) * w) : c.Min + (c.Max - c.Min) * w;
    if (c.Integer)
        v = std::nearbyint(v);
    return static_cast<float>(v);
}

int ValueToSlider(const TControl &c, float v)
{
    if (c.Max <= c.Min)
        return 0;
    const double w = c.Logarithmic ? (std::log(v) - std::log(c.Min)) / (std::log(c.Max) - std::log(c.Min))
                                   : (static_cast<double>(v) - c.Min) / (c.Max - c.Min);
    return static_cast<int>(std::nearbyint(std::clamp(w, 0.0, 1.0) * 1000));
}

QString ValueText(float v)
{
    return QString::number(static_cast<double>(v), 'g', 4);
}

void BuildEditor(TVstInstance &v)
{
    auto *window = new QWidget(gHost.MainWindow, Qt::Tool);
    window->setWindowTitle(QString::fromStdString(v.Plugin.Shown.empty() ? v.Plugin.Name : v.Plugin.Shown));
    auto *scroll = new QScrollArea(window);
    scroll->setWidgetResizable(true);
    auto *outer = new QVBoxLayout(window);
    outer->addWidget(scroll);
    auto *panel = new QWidget;
    auto *form = new QFormLayout(panel);
    v.OutputLabels.clear();
    for (size_t i = 0; i < v.Controls.size(); ++i) {
        const TControl c = v.Controls[i];
        std::atomic<float> &value = v.Values[i];
        const QString name = QString::fromStdString(c.Name);
        if (c.Output) {
            auto *label = new QLabel(ValueText(value.load(std::memory_order_relaxed)), panel);
            form->addRow(name, label);
            v.OutputLabels.push_back(label);
        } else if (c.Toggled) {
            auto *box = new QCheckBox(panel);
            box->setChecked(value.load(std::memory_order_relaxed) > 0.5f);
            QObject::connect(box, &QCheckBox::toggled, box,
                             [&value](bool on) { value.store(on ? 1.0f : 0.0f, std::memory_order_relaxed); });
            form->addRow(name, box);
        } else {
            auto *row = new QWidget(panel);
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            auto *slider = new QSlider(Qt::Horizontal, row);
            slider->setRange(0, 1000);
            slider->setMinimumWidth(240);
            auto *shown = new QLabel(ValueText(value.load(std::memory_order_relaxed)), row);
            shown->setMinimumWidth(70);
            {
                const QSignalBlocker quiet(slider);
                slider->setValue(ValueToSlider(c, value.load(std::memory_order_relaxed)));
            }
            QObject::connect(slider, &QSlider::valueChanged, row, [&value, c, shown](int pos) {
                const float x = SliderToValue(c, pos);
                value.store(x, std::memory_order_relaxed);
                shown->setText(ValueText(x));
            });
            h->addWidget(slider);
            h->addWidget(shown);
            form->addRow(name, row);
        }
    }
    scroll->setWidget(panel);
    window->resize(panel->sizeHint().width() + 40, std::min(600, panel->sizeHint().height() + 40));
    v.Editor = window;
}

// A new editor opens centred over the main window (a window manager would otherwise
// put a plain tool window at the screen's corner), kept on the main window's screen.
// Once shown, it stays where the user moves it.
void PlaceOverMainWindow(QWidget &Editor)
{
    QWidget *main = gHost.MainWindow;
    if (!main || !main->isVisible())
        return;
    // The size it will show with: its layout's constraints applied first.
    if (QLayout *layout = Editor.layout())
        layout->activate();
    QRect frame(QPoint(0, 0), Editor.size());
    frame.moveCenter(main->frameGeometry().center());
    if (const QScreen *screen = main->screen()) {
        const QRect room = screen->availableGeometry();
        frame.moveLeft(std::max(room.left(), std::min(frame.left(), room.right() - frame.width() + 1)));
        frame.moveTop(std::max(room.top(), std::min(frame.top(), room.bottom() - frame.height() + 1)));
    }
    Editor.move(frame.topLeft());
}

TVstInstance *FromHandle(intptr_t Handle)
{
    auto *v = reinterpret_cast<TVstInstance *>(Handle);
    return gHost.Loaded.count(v) ? v : nullptr;
}

} // namespace

XCORE_EXPORT int32_t vst_init(void *MainWindow)
{
    gHost.MainWindow = static_cast<QWidget *>(MainWindow);
    return 1;
}

XCORE_EXPORT void vst_deinit()
{
    for (TVstInstance *v : gHost.Loaded)
        FreeInstance(v);
    gHost.Loaded.clear();
    gHost.Found.clear();
    if (gHost.World)
        lilv_world_free(gHost.World);
    gHost.World = nullptr;
    gHost.WorldKey.clear();
    gHost.MainWindow = nullptr;
}

// Each offered plug-in once: the LV2 ones, then the LADSPA ones. The index passed is
// what "vst_load" takes; it changes as plug-ins come and go, while the path passed (the
// plug-in's identity: an LV2 URI, or a LADSPA library with "#" and the label) stays.
// The two kinds are looked for side by side: reading the LV2 descriptions and opening
// every LADSPA library each take tens of milliseconds, and the program's start waits
// for the list.
XCORE_EXPORT void vst_enumerate_plugins(TVstEnumCallback Callback)
{
    gHost.Found.clear();
    const std::string cachePath = EffectCachePath();
    RemoveEffectCacheLeftovers(cachePath);
    TEffectSearchCache known;
    const bool haveKnown = ReadEffectCache(cachePath, known);
    TEffectSearchCache now;
    now.HeaderKey = EffectCacheHeaderKey();
    if (!haveKnown || known.HeaderKey != now.HeaderKey)
        known = TEffectSearchCache();

    std::vector<TFoundPlugin> ladspa;
    bool ladspaComplete = true;
    const auto searchLadspa = [&] {
        try {
            EnumerateLadspa(ladspa, known.Ladspa, now.Ladspa);
        } catch (...) { // a folder that vanished midway: what was found stays
            ladspaComplete = false;
        }
    };
    std::thread ladspaSearch;
    try {
        ladspaSearch = std::thread(searchLadspa);
    } catch (const std::system_error &) {
        searchLadspa(); // no thread to be had: one after the other
    }
    now.Lv2Key = Lv2FolderKey(Lv2Folders());
    const bool lv2Known = known.HasLv2 && known.Lv2Key == now.Lv2Key;
    if (lv2Known) {
        for (const TCachedLv2Plugin &p : known.Lv2)
            gHost.Found.push_back({pkLv2, p.Path, p.Name, 0, p.Uri});
    } else {
        EnumerateLv2(now.Lv2Key);
    }
    // A list from a world read before the folders changed (kept for a loaded plug-in) is
    // not remembered.
    now.HasLv2 = lv2Known || gHost.WorldKey == now.Lv2Key;
    if (now.HasLv2)
        for (const TFoundPlugin &p : gHost.Found)
            now.Lv2.push_back({p.Path, p.Name, p.Uri});
    if (ladspaSearch.joinable())
        ladspaSearch.join();
    gHost.Found.insert(gHost.Found.end(), ladspa.begin(), ladspa.end());
    // Written only when something changed, and never from a search cut short.
    const bool same = haveKnown && lv2Known && known.Ladspa.size() == now.Ladspa.size() &&
                      std::equal(known.Ladspa.begin(), known.Ladspa.end(), now.Ladspa.begin(),
                                 [](const auto &a, const auto &b) { return a.first == b.first && a.second.Key == b.second.Key; });
    if (!same && ladspaComplete)
        WriteEffectCache(cachePath, now);
    if (!Callback)
        return;
    // Most plug-in sets come as an LV2 and a LADSPA build of the same plug-ins under the
    // same names: where a name is offered by both kinds, each says which it is.
    std::set<std::string> names[2];
    for (const TFoundPlugin &p : gHost.Found)
        names[p.Kind == pkLv2].insert(p.Name);
    for (size_t i = 0; i < gHost.Found.size(); ++i) {
        TFoundPlugin &p = gHost.Found[i];
        const bool lv2 = p.Kind == pkLv2;
        p.Shown = names[!lv2].count(p.Name) ? p.Name + (lv2 ? " (LV2)" : " (LADSPA)") : p.Name;
        Callback(IdentityOf(p).c_str(), p.Shown.c_str(), static_cast<int32_t>(i));
    }
}

XCORE_EXPORT intptr_t vst_load(int32_t Index)
{
    if (Index < 0 || static_cast<size_t>(Index) >= gHost.Found.size())
        return 0;
    auto *v = new TVstInstance;
    v->Plugin = gHost.Found[Index];
    const bool loaded = v->Plugin.Kind == pkLadspa ? LoadLadspa(*v) : LoadLv2(*v);
    if (!loaded) {
        FreeInstance(v);
        return 0;
    }
    v->Values = std::make_unique<std::atomic<float>[]>(v->Controls.size());
    for (size_t i = 0; i < v->Controls.size(); ++i) {
        v->Values[i].store(v->Controls[i].Default, std::memory_order_relaxed);
        for (int k = 0; k < v->Instances; ++k)
            v->PortValues[k][v->Controls[i].Port] = v->Controls[i].Default;
    }
    for (int c = 0; c < 2; ++c) {
        v->In[c].assign(MaxBlock, 0.0f);
        v->Out[c].assign(MaxBlock, 0.0f);
    }
    ConnectBuffers(*v);
    for (int k = 0; k < v->Instances; ++k) {
        if (v->Descriptor && v->Descriptor->activate)
            v->Descriptor->activate(v->Ladspa[k]);
        else if (v->Lv2[k])
            lilv_instance_activate(v->Lv2[k]);
    }
    gHost.Loaded.insert(v);
    return reinterpret_cast<intptr_t>(v);
}

XCORE_EXPORT void vst_unload(intptr_t Handle)
{
    if (TVstInstance *v = FromHandle(Handle)) {
        gHost.Loaded.erase(v);
        FreeInstance(v);
    }
}

// Audio thread. Buffer: Frames interleaved stereo frames, processed in place.
XCORE_EXPORT void vst_process(intptr_t Handle, float *Buffer, int32_t Frames)
{
    auto *v = reinterpret_cast<TVstInstance *>(Handle);
    if (!v || !Buffer || Frames <= 0)
        return;
    for (size_t i = 0; i < v->Controls.size(); ++i)
        if (!v->Controls[i].Output)
            for (int k = 0; k < v->Instances; ++k)
                v->PortValues[k][v->Controls[i].Port] = v->Values[i].load(std::memory_order_relaxed);
    for (int32_t done = 0; done < Frames;) {
        const uint32_t n = std::min<uint32_t>(MaxBlock, static_cast<uint32_t>(Frames - done));
        float *f = Buffer + static_cast<ptrdiff_t>(done) * 2;
        for (uint32_t i = 0; i < n; ++i) {
            v->In[0][i] = f[2 * i];
            v->In[1][i] = f[2 * i + 1];
        }
        for (int k = 0; k < v->Instances; ++k) {
            if (v->Descriptor)
                v->Descriptor->run(v->Ladspa[k], n);
            else
                lilv_instance_run(v->Lv2[k], n);
        }
        for (uint32_t i = 0; i < n; ++i) {
            f[2 * i] = v->Out[0][i];
            f[2 * i + 1] = v->Out[1][i];
        }
        done += static_cast<int32_t>(n);
    }
    for (size_t i = 0; i < v->Controls.size(); ++i)
        if (v->Controls[i].Output)
            v->Values[i].store(v->PortValues[0][v->Controls[i].Port], std::memory_order_relaxed);
}

// Show: -1 opens the editor, 0 closes it.
XCORE_EXPORT void vst_show_editor(intptr_t Handle, int32_t Show)
{
    TVstInstance *v = FromHandle(Handle);
    if (!v)
        return;
    if (Show != 0) {
        if (!v->Editor) {
            BuildEditor(*v);
            PlaceOverMainWindow(*v->Editor);
        }
        v->Editor->show();
        v->Editor->raise();
    } else if (v->Editor) {
        v->Editor->hide();
    }
}

// The editor's output controls (meters, latencies) brought up to date.
XCORE_EXPORT void vst_gui_idle_refresh(intptr_t Handle)
{
    TVstInstance *v = FromHandle(Handle);
    if (!v || !v->Editor || !v->Editor->isVisible())
        return;
    size_t label = 0;
    for (size_t i = 0; i < v->Controls.size() && label < v->OutputLabels.size(); ++i)
        if (v->Controls[i].Output)
            v->OutputLabels[label++]->setText(ValueText(v->Values[i].load(std::memory_order_relaxed)));
}
