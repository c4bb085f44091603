#include "common/QORUtils.h"

#include "platform/ProcessInfo.h"
#include "platform/RegularFile.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool IsFolder(const std::string &path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

std::string EnvValue(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string StripSlash(std::string s)
{
    if (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// Appends the suffix when the folder with it appended exists.
std::string Extend(const std::string &folder, const std::string &suffix)
{
    if (suffix.empty())
        return folder;
    const std::string extended = folder + suffix;
    return IsFolder(extended) ? extended : folder;
}

// Case-insensitive shell pattern match of "*" and "?" over bytes.
bool WildcardMatch(const char *pattern, const char *name)
{
    const char *starP = nullptr, *starN = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starP = pattern++;
            starN = name;
        } else if (*pattern == '?' ||
                   std::tolower(static_cast<unsigned char>(*pattern)) == std::tolower(static_cast<unsigned char>(*name))) {
            ++pattern;
            ++name;
        } else if (starP) {
            pattern = starP + 1;
            name = ++starN;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// The documents folder the user set, as written: XDG_DOCUMENTS_DIR in the environment,
// else in user-dirs.dirs. Empty when unset.
std::string DocumentsSetting()
{
    std::string value = EnvValue("XDG_DOCUMENTS_DIR");
    if (value.empty()) {
        std::string config = EnvValue("XDG_CONFIG_HOME");
        if (config.empty() || config[0] != '/')
            config = EnvValue("HOME") + "/.config";
        // Read without ever blocking, and only a small file: it comes from outside.
        std::string text;
        ReadRegularFile(config + "/user-dirs.dirs", text, 1 << 20);
        std::istringstream in(text);
        std::string line;
        const std::string key = "XDG_DOCUMENTS_DIR=";
        while (std::getline(in, line)) {
            if (line.compare(0, key.size(), key) != 0)
                continue;
            value = line.substr(key.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
        }
    }
    return value;
}

// True when the setting starts with "$HOME" (or "${HOME}"); Rest is what follows it.
bool HomeRelative(const std::string &setting, std::string &rest)
{
    for (const std::string prefix : {"$HOME", "${HOME}"})
        if (setting.compare(0, prefix.size(), prefix) == 0) {
            rest = setting.substr(prefix.size());
            return true;
        }
    return false;
}

// The XDG documents folder as a suffix relative to a home folder ("/Documents"); empty
// when the user's setting makes the home folder itself the documents folder.
std::string DocumentsSuffix(const std::string &home, const std::string &setting)
{
    if (std::string rest; HomeRelative(setting, rest))
        return StripSlash(rest);
    if (!home.empty() && setting.compare(0, home.size() + 1, home + "/") == 0)
        return StripSlash(setting.substr(home.size()));
    // Unset, relative, or a folder outside the home folder (which no candidate can be
    // extended to): the usual name.
    return "/Documents";
}

// The documents folder as found in the candidate folders: the first of $HOME,
// $HOMEDRIVE$HOMEPATH and $USERPROFILE that is a folder, extended by the suffix.
std::string CandidateDocumentsFolder(const std::string &setting)
{
    const std::string home = StripSlash(EnvValue("HOME"));
    std::string h = Extend(home, DocumentsSuffix(home, setting));
    if (IsFolder(h))
        return h;

    const char *drive = std::getenv("HOMEDRIVE");
    const char *path = std::getenv("HOMEPATH");
    if (drive && path) {
        h = StripSlash(drive) + StripSlash(path);
        h = Extend(h, DocumentsSuffix(h, setting));
        if (IsFolder(h) && h.size() > 3)
            return h;
    }

    h = StripSlash(EnvValue("USERPROFILE"));
    h = Extend(h, DocumentsSuffix(h, setting));
    if (IsFolder(h))
        return h;
    return std::string();
}

} // namespace

bool IsPointInRect(int32_t X, int32_t Y, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom)
{
    return Left <= X && X <= Right && Top <= Y && Y <= Bottom;
}

bool FileOrFolderExists(const std::string &Name)
{
    if (Name.empty())
        return false;
    std::error_code ec;
    const auto status = fs::status(Name, ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status))
        return true;

    const size_t slash = Name.rfind('/');
    std::string pattern = slash == std::string::npos ? Name : Name.substr(slash + 1);
    if (pattern.find_first_of("*?") == std::string::npos)
        return false;
    if (pattern == "*.*")
        pattern = "*";
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : Name.substr(0, slash));
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_directory(ec2))
            continue;
        if (WildcardMatch(pattern.c_str(), it->path().filename().c_str()))
            return true;
    }
    return false;
}

int32_t ClampInt(int32_t Value, int32_t Low, int32_t High)
{
    if (Low > Value)
        return Low;
    if (High < Value)
        return High;
    return Value;
}

int32_t NearestDivisor(int32_t N, int32_t Want)
{
    if (Want < 1)
        return N;
    const int64_t top = 2 * static_cast<int64_t>(Want) - 1;
    if (N == 0) // every number divides 0
        return Want >= 2 ? Want : N;
    const int64_t n = N;
    const int64_t magnitude = n < 0 ? -n : n;
    int64_t best = -1, bestDistance = 0;
    auto consider = [&](int64_t d) {
        if (d < 2 || d > top)
            return;
        const int64_t distance = d > Want ? d - Want : Want - d;
        if (best < 0 || distance < bestDistance || (distance == bestDistance && d < best)) {
            best = d;
            bestDistance = distance;
        }
    };
    // Divisors come in pairs d, |N| / d: walking up to the square root finds them all.
    for (int64_t d = 1; d * d <= magnitude; ++d) {
        if (magnitude % d != 0)
            continue;
        consider(d);
        consider(magnitude / d);
    }
    return best < 0 ? N : static_cast<int32_t>(best);
}

std::string TwoDigitText(int32_t N)
{
    std::string text = N < 10 ? std::string(1, '0') : std::string();
    text += std::to_string(N);
    return text;
}

void ReadRegistryText(TRegRoot Root, const std::string &KeyPath, const std::string &Name, std::string &Text)
{
    Text.clear();
    TRegistry reg;
    reg.SetRootKey(Root);
    if (!reg.OpenKeyReadOnly(KeyPath))
        return;
    std::string value;
    // The callers read through a 256-byte buffer: a longer text does not fit at all.
    if (reg.ReadString(Name, value) && value.size() < 256)
        Text = value.substr(0, value.find('\0'));
    reg.CloseKey();
}

void GetDirectXVersion(int32_t &Major, int32_t &Minor)
{
    Major = 0;
    Minor = 0;
    std::string text;
    ReadRegistryText(TRegRoot::LocalMachine, "SOFTWARE\\Microsoft\\DirectX", "Version", text);
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        fields.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (fields.size() < 4) // fewer than three dots
        return;
    // A field that is not a plain number counts as 0.
    auto number = [](const std::string &field) -> int32_t {
        if (field.empty() || field.size() > 9 || field.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        return static_cast<int32_t>(std::stol(field));
    };
    Major = number(fields[1]);
    Minor = number(fields[2]);
}

bool IsUserAdmin()
{
    return ProcessIsRoot();
}

int32_t GetProductMajorVersion(const std::string &FileName)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(FileName, ec);
    if (ec || !fs::is_regular_file(resolved, ec))
        return -1;
    const std::string name = resolved.filename().string();
    const size_t so = name.find(".so.");
    if (so == std::string::npos)
        return -1;
    const std::string rest = name.substr(so + 4);
    const size_t digits = rest.find_first_not_of("0123456789");
    const std::string major = rest.substr(0, digits);
    if (major.empty() || major.size() > 9 || (digits != std::string::npos && rest[digits] != '.'))
        return -1;
    return static_cast<int32_t>(std::stol(major));
}

namespace {
// The documents folder the user set, as an absolute path; empty when none is set.
std::string SetDocumentsFolder(const std::string &setting)
{
    std::string chosen = setting, rest;
    if (HomeRelative(setting, rest))
        chosen = StripSlash(EnvValue("HOME")) + rest;
    return chosen.size() > 1 && chosen[0] == '/' ? StripSlash(chosen) : std::string();
}
} // namespace

std::string GetMyDocumentsFolder()
{
    const std::string setting = DocumentsSetting();
    const std::string found = CandidateDocumentsFolder(setting);
    // A folder set outside the home folder (another disk) is used when it exists, unless
    // the user's data already lives in the folder found without it.
    const std::string chosen = SetDocumentsFolder(setting);
    if (chosen.empty() || chosen == found || !IsFolder(chosen))
        return found;
    const std::string data = "/Zorvex Data"; // the data folder's name inside the documents folder
    if (IsFolder(chosen + data) || found.empty() || !IsFolder(found + data))
        return chosen;
    return found;
}

std::string UnusableDocumentsFolder(std::string &Why)
{
    const std::string chosen = SetDocumentsFolder(DocumentsSetting());
    if (chosen.empty() || IsFolder(chosen))
        return {};
    std::error_code ec;
    const fs::file_status status = fs::status(chosen, ec);
    if (ec == std::errc::not_a_directory)
        Why = "a part of its path is a file, not a folder";
    else if (ec == std::errc::permission_denied)
        Why = "permission denied";
    else if (!ec && fs::exists(status))
        Why = "it is a file, not a folder";
    else
        Why = "there is no such folder";
    return chosen;
}

std::string GetTempFolder()
{
    const std::string tmpdir = EnvValue("TMPDIR");
    if (!tmpdir.empty() && tmpdir[0] == '/' && IsFolder(tmpdir)) {
        const std::string stripped = StripSlash(tmpdir);
        return stripped.empty() ? tmpdir : stripped;
    }
    return IsFolder("/tmp") ? "/tmp" : std::string();
}

std::string GetWindowsFolder()
{
    const std::string folder = ProgramFolder();
    return folder.empty() ? "/" : folder;
}
