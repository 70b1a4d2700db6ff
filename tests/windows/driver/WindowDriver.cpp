// Reads and drives the windows of other programs in the same Wine prefix, for the tests and
// the start-up benchmark on the build machine. It is started once per test program and
// answers a line protocol on its standard input and output:
//
//   request:  a JSON array, the command's name first, then its arguments (strings, integers)
//             ["find_window", "Caption", 5000]
//   answer:   one JSON object on one line, {"ok": true, ...} or {"ok": false, "error": "..."}
//
// Answers are pure ASCII (every other character as \uXXXX), so no code page between here and
// the reader can change them. Window handles travel as integers. The commands are listed in
// Commands() at the bottom; each one's comment says what it takes and what it answers.
//
// Waiting commands poll with a limit the caller gives; while they wait, and while no request
// is pending, the driver keeps handling the messages other programs send it (the clipboard's
// among them), so that no program ever waits on the driver.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace {

// ---- JSON: the requests' parser and the answers' writer -----------------------------------

using Value = std::variant<std::wstring, long long>;

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses one request line: a JSON array of strings and integers.
class RequestParser {
public:
    explicit RequestParser(std::string_view line) : text_(line) {}

    std::vector<Value> Parse() {
        std::vector<Value> values;
        SkipBlanks();
        Expect('[');
        SkipBlanks();
        if (Peek() == ']') {
            ++at_;
        } else {
            while (true) {
                SkipBlanks();
                values.push_back(ParseValue());
                SkipBlanks();
                const char next = Take();
                if (next == ']') {
                    break;
                }
                if (next != ',') {
                    throw Failure("request: expected ',' or ']'");
                }
            }
        }
        SkipBlanks();
        if (at_ != text_.size()) {
            throw Failure("request: text after the closing ']'");
        }
        return values;
    }

private:
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    char Take() {
        if (at_ >= text_.size()) {
            throw Failure("request: the line ends too early");
        }
        return text_[at_++];
    }
    void Expect(char c) {
        if (Take() != c) {
            throw Failure(std::string("request: expected '") + c + "'");
        }
    }
    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }

    Value ParseValue() {
        if (Peek() == '"') {
            return ParseString();
        }
        bool negative = false;
        if (Peek() == '-') {
            negative = true;
            ++at_;
        }
        if (Peek() < '0' || Peek() > '9') {
            throw Failure("request: arguments are strings or integers");
        }
        long long value = 0;
        while (Peek() >= '0' && Peek() <= '9') {
            if (value > 100000000000000000LL) {
                throw Failure("request: integer too large");
            }
            value = value * 10 + (Take() - '0');
        }
        return negative ? -value : value;
    }

    unsigned Hex4() {
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = Take();
            unit <<= 4;
            if (c >= '0' && c <= '9') {
                unit |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                unit |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                unit |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                throw Failure("request: bad \\u escape");
            }
        }
        return unit;
    }

    std::wstring ParseString() {
        Expect('"');
        std::string utf8; // raw bytes between escapes, converted at the end of each run
        std::wstring out;
        auto flush = [&] {
            if (utf8.empty()) {
                return;
            }
            const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                                   static_cast<int>(utf8.size()), nullptr, 0);
            if (length <= 0) {
                throw Failure("request: a string is not valid UTF-8");
            }
            std::wstring wide(static_cast<std::size_t>(length), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                length);
            out += wide;
            utf8.clear();
        };
        while (true) {
            const char c = Take();
            if (c == '"') {
                break;
            }
            if (c != '\\') {
                utf8 += c;
                continue;
            }
            flush();
            const char escape = Take();
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += static_cast<wchar_t>(escape);
                break;
            case 'b':
                out += L'\b';
                break;
            case 'f':
                out += L'\f';
                break;
            case 'n':
                out += L'\n';
                break;
            case 'r':
                out += L'\r';
                break;
            case 't':
                out += L'\t';
                break;
            case 'u':
                // One UTF-16 unit: a surrogate pair arrives as two escapes, and lone
                // surrogates pass as they are, as a window's text may hold them.
                out += static_cast<wchar_t>(Hex4());
                break;
            default:
                throw Failure("request: unknown escape");
            }
        }
        flush();
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

void AppendJsonString(std::string& out, std::wstring_view text) {
    static const char digits[] = "0123456789abcdef";
    out += '"';
    for (const wchar_t c : text) {
        const auto unit = static_cast<unsigned>(c);
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += digits[(unit >> static_cast<unsigned>(shift)) & 0xFu];
            }
        }
    }
    out += '"';
}

std::wstring Widen(std::string_view ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// Builds one JSON object; Raw() nests objects and arrays built the same way.
class Json {
public:
    Json& Add(std::string_view key, std::wstring_view text) {
        Key(key);
        AppendJsonString(body_, text);
        return *this;
    }
    Json& Add(std::string_view key, const char* text) { return Add(key, Widen(text)); }
    Json& Add(std::string_view key, long long number) {
        Key(key);
        body_ += std::to_string(number);
        return *this;
    }
    Json& Add(std::string_view key, int number) { return Add(key, static_cast<long long>(number)); }
    Json& Add(std::string_view key, unsigned long number) {
        return Add(key, static_cast<long long>(number));
    }
    Json& Add(std::string_view key, double number) {
        Key(key);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.3f", number);
        body_ += buffer;
        return *this;
    }
    Json& Add(std::string_view key, bool flag) {
        Key(key);
        body_ += flag ? "true" : "false";
        return *this;
    }
    Json& Raw(std::string_view key, std::string_view json) {
        Key(key);
        body_ += json;
        return *this;
    }
    std::string Text() const { return "{" + body_ + "}"; }

private:
    void Key(std::string_view key) {
        if (!body_.empty()) {
            body_ += ',';
        }
        AppendJsonString(body_, Widen(key));
        body_ += ':';
    }
    std::string body_;
};

std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? "," : "") + items[i];
    }
    return out + "]";
}

// ---- Waiting without blocking others --------------------------------------------------------

// Handles the messages other threads send to this one (a clipboard owner is asked to let go,
// a broadcast arrives), leaving posted ones alone: those are the requests.
void HandleSentMessages() {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// Waits about `milliseconds`, handling sent messages meanwhile.
void Pause(DWORD milliseconds) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_SENDMESSAGE);
    HandleSentMessages();
}

// Polls `found` every few milliseconds until it returns true or `timeoutMs` has passed.
bool PollUntil(long long timeoutMs, const std::function<bool()>& found, DWORD intervalMs = 5) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(0LL, timeoutMs));
    while (true) {
        if (found()) {
            return true;
        }
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Pause(intervalMs);
    }
}

// ---- Reading windows -------------------------------------------------------------------------

constexpr UINT kMessageTimeoutMs = 5000;

HWND ToHwnd(long long value) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

long long FromHwnd(HWND window) {
    return static_cast<long long>(reinterpret_cast<std::uintptr_t>(window));
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    const int length = GetClassNameW(window, name, 256);
    return std::wstring(name, static_cast<std::size_t>(std::max(length, 0)));
}

// The caption as the system keeps it, without asking the window's thread.
std::wstring CaptionOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

// The text through WM_GETTEXT, as the window itself answers it.
std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                             &length)) {
        throw Failure("WM_GETTEXTLENGTH got no answer");
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied)) {
        throw Failure("WM_GETTEXT got no answer");
    }
    text.resize(std::min(static_cast<std::size_t>(copied), text.size() - 1));
    return text;
}

DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// Top-level windows in Z order, the front one first.
std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND window, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// Descendants of `parent`, depth first, each level in Z order (which is creation order for
// windows created without moving them in Z).
void CollectDescendants(HWND parent, std::vector<HWND>& out) {
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        out.push_back(child);
        CollectDescendants(child, out);
    }
}

RECT ScreenRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// The rectangle of `window` in the client coordinates of `top`.
RECT RectIn(HWND top, HWND window) {
    RECT rect = ScreenRect(window);
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string RectJson(const RECT& rect) {
    return Json()
        .Add("x", static_cast<long long>(rect.left))
        .Add("y", static_cast<long long>(rect.top))
        .Add("width", static_cast<long long>(rect.right - rect.left))
        .Add("height", static_cast<long long>(rect.bottom - rect.top))
        .Text();
}

std::string WindowJson(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    HWND owner = GetWindow(window, GW_OWNER);
    return Json()
        .Add("hwnd", FromHwnd(window))
        .Add("class", ClassOf(window))
        .Add("caption", CaptionOf(window))
        .Add("pid", static_cast<long long>(ProcessOf(window)))
        .Add("visible", IsWindowVisible(window) != FALSE)
        .Add("enabled", IsWindowEnabled(window) != FALSE)
        .Add("owner", FromHwnd(owner))
        .Add("style",
             static_cast<long long>(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE))))
        .Add("exstyle",
             static_cast<long long>(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE))))
        .Raw("screen", RectJson(ScreenRect(window)))
        .Add("client_width", static_cast<long long>(client.right))
        .Add("client_height", static_cast<long long>(client.bottom))
        .Text();
}

std::string ControlJson(HWND top, HWND control) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_EXSTYLE));
    const std::wstring className = ClassOf(control);
    const bool button =
        CompareStringOrdinal(className.c_str(), -1, L"BUTTON", -1, TRUE) == CSTR_EQUAL;
    const bool edit = CompareStringOrdinal(className.c_str(), -1, L"EDIT", -1, TRUE) == CSTR_EQUAL;
    const DWORD buttonType = style & BS_TYPEMASK;
    HWND parent = GetAncestor(control, GA_PARENT);
    return Json()
        .Add("hwnd", FromHwnd(control))
        .Add("parent", parent == top ? 0LL : FromHwnd(parent))
        .Add("id", static_cast<long long>(GetDlgCtrlID(control)))
        .Add("class", className)
        .Add("text", TextOf(control))
        .Raw("rect", RectJson(RectIn(top, control)))
        .Raw("screen", RectJson(ScreenRect(control)))
        .Add("enabled", IsWindowEnabled(control) != FALSE)
        .Add("visible", IsWindowVisible(control) != FALSE)
        .Add("style", static_cast<long long>(style))
        .Add("exstyle", static_cast<long long>(exStyle))
        .Add("tabstop", (style & WS_TABSTOP) != 0)
        .Add("number", edit && (style & ES_NUMBER) != 0)
        .Add("groupbox", button && buttonType == BS_GROUPBOX)
        .Add("defpushbutton", button && buttonType == BS_DEFPUSHBUTTON)
        .Text();
}

// Counts the pixels of a window's rectangle on the screen, as the user sees them.
std::string PixelsJson(HWND window) {
    const RECT rect = ScreenRect(window);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) {
        throw Failure("the window has no area");
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        throw Failure("CreateDIBSection failed");
    }
    HGDIOBJ old = SelectObject(memory, bitmap);
    const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    const auto* pixel = static_cast<const unsigned char*>(bits); // blue, green, red, unused
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    long long red = 0;
    std::map<std::uint32_t, long long> colours;
    for (std::size_t i = 0; i < count; ++i, pixel += 4) {
        const unsigned b = pixel[0], g = pixel[1], r = pixel[2];
        if (r >= 180 && g <= 80 && b <= 80) {
            ++red;
        }
        ++colours[(r << 16) | (g << 8) | b];
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) {
        throw Failure("BitBlt from the screen failed");
    }
    const auto background =
        std::max_element(colours.begin(), colours.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return Json()
        .Add("pixels", static_cast<long long>(count))
        .Add("red", red)
        .Add("background", static_cast<long long>(background->first))
        .Add("other", static_cast<long long>(count) - background->second)
        .Text();
}

// Whether a window and all its visible descendants have been painted since they last needed
// it: none of them has an update region left.
bool Painted(HWND window) {
    std::vector<HWND> windows{window};
    CollectDescendants(window, windows);
    return std::none_of(windows.begin(), windows.end(), [](HWND w) {
        return IsWindowVisible(w) && GetUpdateRect(w, nullptr, FALSE);
    });
}

// ---- Processes started here -------------------------------------------------------------------

struct Started {
    HANDLE process;
    LARGE_INTEGER startedAt;
};

std::map<DWORD, Started>& StartedProcesses() {
    static std::map<DWORD, Started> processes;
    return processes;
}

double MillisecondsSince(const LARGE_INTEGER& then) {
    LARGE_INTEGER now{}, frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - then.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

// A handle to wait on and query a process: ours if we started it, otherwise opened now.
HANDLE OpenForWaiting(DWORD pid, bool& owned) {
    const auto found = StartedProcesses().find(pid);
    if (found != StartedProcesses().end()) {
        owned = false;
        return found->second.process;
    }
    owned = true;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        throw Failure("OpenProcess failed for pid " + std::to_string(pid));
    }
    return process;
}

// ---- The clipboard ---------------------------------------------------------------------------

// The clipboard needs an owner window; this one only ever holds it.
HWND ClipboardOwner() {
    static HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    return owner;
}

void PutOnClipboard(const std::wstring& text) {
    if (!PollUntil(5000, [] { return OpenClipboard(ClipboardOwner()) != FALSE; })) {
        throw Failure("OpenClipboard kept failing");
    }
    EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool placed = false;
    if (memory) {
        if (void* target = GlobalLock(memory)) {
            CopyMemory(target, text.c_str(), bytes);
            GlobalUnlock(memory);
            placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        }
        if (!placed) {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
    if (!placed) {
        throw Failure("SetClipboardData failed");
    }
}

// ---- Commands -----------------------------------------------------------------------------

const std::wstring& TextArgument(const std::vector<Value>& args, std::size_t index) {
    if (index >= args.size() || !std::holds_alternative<std::wstring>(args[index])) {
        throw Failure("argument " + std::to_string(index) + " must be a string");
    }
    return std::get<std::wstring>(args[index]);
}

long long IntArgument(const std::vector<Value>& args, std::size_t index) {
    if (index >= args.size() || !std::holds_alternative<long long>(args[index])) {
        throw Failure("argument " + std::to_string(index) + " must be an integer");
    }
    return std::get<long long>(args[index]);
}

long long IntArgument(const std::vector<Value>& args, std::size_t index, long long fallback) {
    return index < args.size() ? IntArgument(args, index) : fallback;
}

HWND WindowArgument(const std::vector<Value>& args, std::size_t index) {
    HWND window = ToHwnd(IntArgument(args, index));
    if (!IsWindow(window)) {
        throw Failure("no window " + std::to_string(IntArgument(args, index)));
    }
    return window;
}

DWORD PidArgument(const std::vector<Value>& args, std::size_t index) {
    const long long pid = IntArgument(args, index);
    if (pid < 0 || pid > 0xFFFFFFFFLL) {
        throw Failure("not a process id");
    }
    return static_cast<DWORD>(pid);
}

// Visible top-level windows with this exact caption, of `pid` or (pid 0) of any process.
std::vector<HWND> WindowsCaptioned(const std::wstring& caption, DWORD pid) {
    std::vector<HWND> found;
    for (HWND window : TopLevelWindows()) {
        if (IsWindowVisible(window) && (pid == 0 || ProcessOf(window) == pid) &&
            CaptionOf(window) == caption) {
            found.push_back(window);
        }
    }
    return found;
}

// What a failed search reports: the captions of the visible top-level windows there are.
std::string VisibleCaptions() {
    std::vector<std::string> captions;
    for (HWND window : TopLevelWindows()) {
        if (IsWindowVisible(window)) {
            std::string caption;
            AppendJsonString(caption, CaptionOf(window));
            captions.push_back(caption);
        }
    }
    return JsonArray(captions);
}

using Command = std::function<std::string(const std::vector<Value>&)>;

bool quitRequested = false;

const std::map<std::string, Command, std::less<>>& Commands() {
    static const std::map<std::string, Command, std::less<>> commands = {
        // ["quit"] -> answers, then the driver ends.
        {"quit",
         [](const std::vector<Value>&) {
             quitRequested = true;
             return Json().Add("ok", true).Text();
         }},
        // ["hello"] -> the screen's resolution in dots per inch and its size in pixels.
        {"hello",
         [](const std::vector<Value>&) {
             HDC screen = GetDC(nullptr);
             const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
             ReleaseDC(nullptr, screen);
             return Json()
                 .Add("ok", true)
                 .Add("dpi", dpi)
                 .Add("screen_width", GetSystemMetrics(SM_CXSCREEN))
                 .Add("screen_height", GetSystemMetrics(SM_CYSCREEN))
                 .Text();
         }},
        // ["find_window", caption, timeout_ms, pid = 0] -> the visible top-level windows with
        // exactly this caption (of that process), once there is at least one.
        {"find_window",
         [](const std::vector<Value>& args) {
             const std::wstring& caption = TextArgument(args, 1);
             const DWORD pid = static_cast<DWORD>(IntArgument(args, 3, 0));
             std::vector<HWND> found;
             PollUntil(IntArgument(args, 2), [&] {
                 found = WindowsCaptioned(caption, pid);
                 return !found.empty();
             });
             if (found.empty()) {
                 std::string wanted;
                 AppendJsonString(wanted, caption);
                 throw Failure("no visible window captioned " + wanted +
                               "; visible captions: " + VisibleCaptions());
             }
             std::vector<std::string> windows;
             for (HWND window : found) {
                 windows.push_back(WindowJson(window));
             }
             return Json().Add("ok", true).Raw("windows", JsonArray(windows)).Text();
         }},
        // ["windows", pid = 0] -> the visible top-level windows (of that process), front first.
        {"windows",
         [](const std::vector<Value>& args) {
             const DWORD pid = static_cast<DWORD>(IntArgument(args, 1, 0));
             std::vector<std::string> windows;
             for (HWND window : TopLevelWindows()) {
                 if (IsWindowVisible(window) && (pid == 0 || ProcessOf(window) == pid)) {
                     windows.push_back(WindowJson(window));
                 }
             }
             return Json().Add("ok", true).Raw("windows", JsonArray(windows)).Text();
         }},
        // ["window", hwnd] -> caption, class, process, visibility, screen rectangle, client size.
        {"window",
         [](const std::vector<Value>& args) {
             return Json()
                 .Add("ok", true)
                 .Raw("window", WindowJson(WindowArgument(args, 1)))
                 .Text();
         }},
        // ["controls", hwnd] -> every descendant, depth first in Z order, with its class,
        // rectangle in the top window's client area, text, state and style bits.
        {"controls",
         [](const std::vector<Value>& args) {
             HWND top = WindowArgument(args, 1);
             std::vector<HWND> descendants;
             CollectDescendants(top, descendants);
             std::vector<std::string> controls;
             for (HWND control : descendants) {
                 controls.push_back(ControlJson(top, control));
             }
             return Json().Add("ok", true).Raw("controls", JsonArray(controls)).Text();
         }},
        // ["tab_order", hwnd, count] -> the first `count` controls that Tab visits, starting
        // from the first tab stop, as the dialog manager finds them.
        {"tab_order",
         [](const std::vector<Value>& args) {
             HWND top = WindowArgument(args, 1);
             const long long count = IntArgument(args, 2);
             std::vector<std::string> order;
             HWND control = GetNextDlgTabItem(top, nullptr, FALSE);
             for (long long i = 0; i < count && control; ++i) {
                 order.push_back(std::to_string(FromHwnd(control)));
                 control = GetNextDlgTabItem(top, control, FALSE);
             }
             return Json().Add("ok", true).Raw("order", JsonArray(order)).Text();
         }},
        // ["text", hwnd] -> the text the window answers to WM_GETTEXT.
        {"text",
         [](const std::vector<Value>& args) {
             return Json().Add("ok", true).Add("text", TextOf(WindowArgument(args, 1))).Text();
         }},
        // ["set_text", hwnd, text] -> WM_SETTEXT.
        {"set_text",
         [](const std::vector<Value>& args) {
             HWND window = WindowArgument(args, 1);
             DWORD_PTR result = 0;
             if (!SendMessageTimeoutW(window, WM_SETTEXT, 0,
                                      reinterpret_cast<LPARAM>(TextArgument(args, 2).c_str()),
                                      SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result)) {
                 throw Failure("WM_SETTEXT got no answer");
             }
             return Json().Add("ok", true).Add("result", static_cast<long long>(result)).Text();
         }},
        // ["paste", hwnd, text] -> puts the text on the clipboard, selects all of the field
        // and sends it WM_PASTE.
        {"paste",
         [](const std::vector<Value>& args) {
             HWND field = WindowArgument(args, 1);
             PutOnClipboard(TextArgument(args, 2));
             DWORD_PTR result = 0;
             if (!SendMessageTimeoutW(field, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG,
                                      kMessageTimeoutMs, &result) ||
                 !SendMessageTimeoutW(field, WM_PASTE, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                                      &result)) {
                 throw Failure("the field did not answer EM_SETSEL and WM_PASTE");
             }
             return Json().Add("ok", true).Text();
         }},
        // ["click", hwnd] -> posts BM_CLICK and returns at once, even when the click opens a
        // modal box.
        {"click",
         [](const std::vector<Value>& args) {
             if (!PostMessageW(WindowArgument(args, 1), BM_CLICK, 0, 0)) {
                 throw Failure("PostMessageW(BM_CLICK) failed");
             }
             return Json().Add("ok", true).Text();
         }},
        // ["close", hwnd] -> posts WM_CLOSE, as the close box does.
        {"close",
         [](const std::vector<Value>& args) {
             if (!PostMessageW(WindowArgument(args, 1), WM_CLOSE, 0, 0)) {
                 throw Failure("PostMessageW(WM_CLOSE) failed");
             }
             return Json().Add("ok", true).Text();
         }},
        // ["boxes", pid] -> the process's visible dialog boxes (class #32770): caption,
        // owner, the texts of their STATICs and their buttons.
        {"boxes",
         [](const std::vector<Value>& args) {
             const DWORD pid = PidArgument(args, 1);
             std::vector<std::string> boxes;
             for (HWND window : TopLevelWindows()) {
                 if (!IsWindowVisible(window) || ProcessOf(window) != pid ||
                     ClassOf(window) != L"#32770") {
                     continue;
                 }
                 std::vector<HWND> children;
                 CollectDescendants(window, children);
                 std::vector<std::string> statics, buttons;
                 for (HWND child : children) {
                     const std::wstring className = ClassOf(child);
                     if (CompareStringOrdinal(className.c_str(), -1, L"STATIC", -1, TRUE) ==
                         CSTR_EQUAL) {
                         const std::wstring text = TextOf(child);
                         if (!text.empty()) {
                             std::string quoted;
                             AppendJsonString(quoted, text);
                             statics.push_back(quoted);
                         }
                     } else if (CompareStringOrdinal(className.c_str(), -1, L"BUTTON", -1,
                                                     TRUE) == CSTR_EQUAL &&
                                IsWindowVisible(child)) {
                         buttons.push_back(
                             Json()
                                 .Add("hwnd", FromHwnd(child))
                                 .Add("id", static_cast<long long>(GetDlgCtrlID(child)))
                                 .Add("text", TextOf(child))
                                 .Text());
                     }
                 }
                 boxes.push_back(Json()
                                     .Add("hwnd", FromHwnd(window))
                                     .Add("caption", CaptionOf(window))
                                     .Add("owner", FromHwnd(GetWindow(window, GW_OWNER)))
                                     .Raw("statics", JsonArray(statics))
                                     .Raw("buttons", JsonArray(buttons))
                                     .Text());
             }
             return Json().Add("ok", true).Raw("boxes", JsonArray(boxes)).Text();
         }},
        // ["press_ok", box] -> the box's OK, as WM_COMMAND IDOK from its button; returns at once.
        {"press_ok",
         [](const std::vector<Value>& args) {
             HWND box = WindowArgument(args, 1);
             HWND ok = GetDlgItem(box, IDOK);
             if (!PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                               reinterpret_cast<LPARAM>(ok))) {
                 throw Failure("PostMessageW(WM_COMMAND IDOK) failed");
             }
             return Json().Add("ok", true).Text();
         }},
        // ["wait_gone", hwnd, timeout_ms] -> once the window no longer exists.
        {"wait_gone",
         [](const std::vector<Value>& args) {
             HWND window = ToHwnd(IntArgument(args, 1));
             if (!PollUntil(IntArgument(args, 2), [window] { return !IsWindow(window); })) {
                 throw Failure("the window is still there");
             }
             return Json().Add("ok", true).Text();
         }},
        // ["font", hwnd] -> the font the control draws with (WM_GETFONT), as a LOGFONTW.
        // Wine 8 answers WM_GETFONT from another process with 0, which fails here; the tests
        // compare a label's size with its text's extent ("text_extent") instead.
        {"font",
         [](const std::vector<Value>& args) {
             HWND window = WindowArgument(args, 1);
             DWORD_PTR handle = 0;
             if (!SendMessageTimeoutW(window, WM_GETFONT, 0, 0, SMTO_ABORTIFHUNG,
                                      kMessageTimeoutMs, &handle)) {
                 throw Failure("WM_GETFONT got no answer");
             }
             if (handle == 0) {
                 return Json().Add("ok", true).Add("system_font", true).Text();
             }
             LOGFONTW font{};
             if (GetObjectW(reinterpret_cast<HFONT>(handle), sizeof font, &font) !=
                 sizeof font) {
                 throw Failure("GetObjectW cannot read the font handle " +
                               std::to_string(handle) + " of the window's process");
             }
             return Json()
                 .Add("ok", true)
                 .Add("system_font", false)
                 .Add("face", std::wstring(font.lfFaceName))
                 .Add("height", static_cast<long long>(font.lfHeight))
                 .Add("weight", static_cast<long long>(font.lfWeight))
                 .Add("italic", font.lfItalic != 0)
                 .Add("charset", static_cast<long long>(font.lfCharSet))
                 .Text();
         }},
        // ["text_extent", face, height, text] -> the size this text takes in that font here,
        // for comparing with a control that sizes itself to its text.
        {"text_extent",
         [](const std::vector<Value>& args) {
             HFONT font = CreateFontW(static_cast<int>(IntArgument(args, 2)), 0, 0, 0, FW_NORMAL,
                                      FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                      TextArgument(args, 1).c_str());
             HDC screen = GetDC(nullptr);
             HGDIOBJ old = SelectObject(screen, font);
             const std::wstring& text = TextArgument(args, 3);
             SIZE size{};
             GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
             TEXTMETRICW metrics{};
             GetTextMetricsW(screen, &metrics);
             SelectObject(screen, old);
             ReleaseDC(nullptr, screen);
             DeleteObject(font);
             return Json()
                 .Add("ok", true)
                 .Add("width", static_cast<long long>(size.cx))
                 .Add("height", static_cast<long long>(size.cy))
                 .Add("line_height", static_cast<long long>(metrics.tmHeight))
                 .Text();
         }},
        // ["pixels", hwnd] -> counts of the window's pixels on the screen: all, clearly red,
        // and other than the most frequent (background) colour.
        {"pixels",
         [](const std::vector<Value>& args) {
             return Json()
                 .Add("ok", true)
                 .Raw("pixels", PixelsJson(WindowArgument(args, 1)))
                 .Text();
         }},
        // ["focus", hwnd] -> the focused and the active window of the thread that owns hwnd,
        // and the foreground window.
        {"focus",
         [](const std::vector<Value>& args) {
             HWND window = WindowArgument(args, 1);
             GUITHREADINFO info{};
             info.cbSize = sizeof info;
             if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) {
                 throw Failure("GetGUIThreadInfo failed");
             }
             return Json()
                 .Add("ok", true)
                 .Add("focus", FromHwnd(info.hwndFocus))
                 .Add("active", FromHwnd(info.hwndActive))
                 .Add("foreground", FromHwnd(GetForegroundWindow()))
                 .Text();
         }},
        // ["start", command_line, folder] -> starts a program; its pid.
        {"start",
         [](const std::vector<Value>& args) {
             std::wstring commandLine = TextArgument(args, 1);
             const std::wstring& folder = TextArgument(args, 2);
             // The program's standard handles go to NUL: what it prints must not mix
             // with the answers on our standard output.
             SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
             HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      OPEN_EXISTING, 0, nullptr);
             if (nul == INVALID_HANDLE_VALUE) {
                 throw Failure("cannot open NUL");
             }
             STARTUPINFOW startup{};
             startup.cb = sizeof startup;
             startup.dwFlags = STARTF_USESTDHANDLES;
             startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
             PROCESS_INFORMATION process{};
             Started started{};
             // Under Wine on a loaded machine, CreateProcessW now and then fails with
             // ERROR_INTERNAL_ERROR before the program runs at all (seen once in three runs of
             // the suite beside a package installation); a few more tries get past it. Any other error,
             // or that one five times over, is the test's failure.
             BOOL created = FALSE;
             DWORD error = ERROR_SUCCESS;
             for (int attempt = 0; attempt < 5; ++attempt) {
                 QueryPerformanceCounter(&started.startedAt);
                 created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, folder.empty() ? nullptr : folder.c_str(),
                                          &startup, &process);
                 error = GetLastError();
                 if (created || error != ERROR_INTERNAL_ERROR) {
                     break;
                 }
             }
             CloseHandle(nul);
             if (!created) {
                 throw Failure("CreateProcessW failed with error " + std::to_string(error));
             }
             CloseHandle(process.hThread);
             started.process = process.hProcess;
             StartedProcesses()[process.dwProcessId] = started;
             return Json()
                 .Add("ok", true)
                 .Add("pid", static_cast<long long>(process.dwProcessId))
                 .Text();
         }},
        // ["wait_painted", pid, caption, timeout_ms] -> once the process shows a window with
        // this caption, and it and its visible descendants have all been painted: the
        // window and the milliseconds since "start".
        {"wait_painted",
         [](const std::vector<Value>& args) {
             const DWORD pid = PidArgument(args, 1);
             const std::wstring& caption = TextArgument(args, 2);
             const auto started = StartedProcesses().find(pid);
             if (started == StartedProcesses().end()) {
                 throw Failure("the process was not started by this driver");
             }
             HWND shown = nullptr;
             const bool painted = PollUntil(
                 IntArgument(args, 3),
                 [&] {
                     for (HWND window : WindowsCaptioned(caption, pid)) {
                         if (Painted(window)) {
                             shown = window;
                             return true;
                         }
                     }
                     return WaitForSingleObject(started->second.process, 0) == WAIT_OBJECT_0;
                 },
                 1);
             const double milliseconds = MillisecondsSince(started->second.startedAt);
             if (!painted || !shown) {
                 throw Failure(painted ? "the process ended before its window was painted"
                                       : "no painted window; visible captions: " +
                                             VisibleCaptions());
             }
             return Json()
                 .Add("ok", true)
                 .Add("hwnd", FromHwnd(shown))
                 .Add("milliseconds", milliseconds)
                 .Text();
         }},
        // ["wait_exit", pid, timeout_ms] -> the exit code once the process has ended.
        {"wait_exit",
         [](const std::vector<Value>& args) {
             const DWORD pid = PidArgument(args, 1);
             bool owned = false;
             HANDLE process = OpenForWaiting(pid, owned);
             const bool ended = PollUntil(IntArgument(args, 2), [process] {
                 return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
             });
             DWORD code = 0;
             GetExitCodeProcess(process, &code);
             if (owned) {
                 CloseHandle(process);
             }
             if (!ended) {
                 throw Failure("the process is still running");
             }
             return Json().Add("ok", true).Add("exit_code", static_cast<long long>(code)).Text();
         }},
        // ["kill", pid] -> ends a process that this driver started.
        {"kill",
         [](const std::vector<Value>& args) {
             const auto started = StartedProcesses().find(PidArgument(args, 1));
             if (started == StartedProcesses().end()) {
                 throw Failure("the process was not started by this driver");
             }
             TerminateProcess(started->second.process, 1);
             return Json().Add("ok", true).Text();
         }},
        // ["memory", pid] -> the process's working set now and at its peak, in bytes.
        {"memory",
         [](const std::vector<Value>& args) {
             const DWORD pid = PidArgument(args, 1);
             HANDLE process =
                 OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
             if (!process) {
                 throw Failure("OpenProcess failed for pid " + std::to_string(pid));
             }
             PROCESS_MEMORY_COUNTERS counters{};
             counters.cb = sizeof counters;
             const BOOL read = GetProcessMemoryInfo(process, &counters, sizeof counters);
             CloseHandle(process);
             if (!read) {
                 throw Failure("GetProcessMemoryInfo failed");
             }
             return Json()
                 .Add("ok", true)
                 .Add("working_set", static_cast<long long>(counters.WorkingSetSize))
                 .Add("peak_working_set", static_cast<long long>(counters.PeakWorkingSetSize))
                 .Add("pagefile", static_cast<long long>(counters.PagefileUsage))
                 .Text();
         }},
    };
    return commands;
}

std::string Answer(std::string_view line) {
    try {
        const std::vector<Value> request = RequestParser(line).Parse();
        if (request.empty() || !std::holds_alternative<std::wstring>(request[0])) {
            throw Failure("a request starts with the command's name");
        }
        std::string name;
        for (const wchar_t c : std::get<std::wstring>(request[0])) {
            name += static_cast<char>(c < 0x80 ? c : L'?');
        }
        const auto command = Commands().find(name);
        if (command == Commands().end()) {
            throw Failure("unknown command " + name);
        }
        return command->second(request);
    } catch (const std::exception& error) {
        std::wstring message;
        for (const char* c = error.what(); *c; ++c) {
            message += static_cast<wchar_t>(static_cast<unsigned char>(*c));
        }
        return Json().Add("ok", false).Add("error", message).Text();
    }
}

void WriteLine(HANDLE output, const std::string& text) {
    const std::string line = text + "\n";
    DWORD written = 0;
    for (std::size_t at = 0; at < line.size(); at += written) {
        if (!WriteFile(output, line.data() + at, static_cast<DWORD>(line.size() - at), &written,
                       nullptr) ||
            written == 0) {
            ExitProcess(3);
        }
    }
}

constexpr UINT kRequestMessage = WM_APP + 1;
constexpr UINT kEndOfInputMessage = WM_APP + 2;

// Reads request lines on its own thread and posts each one to the main thread, whose message
// loop then stays free to answer what other programs send it.
void ReadRequests(DWORD mainThread) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        pending.append(buffer, read);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            auto* line = new std::string(pending.substr(0, end));
            pending.erase(0, end + 1);
            while (!PostThreadMessageW(mainThread, kRequestMessage, 0,
                                       reinterpret_cast<LPARAM>(line))) {
                if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) {
                    delete line; // the main thread is gone: nobody reads requests any more
                    return;
                }
                Sleep(1); // the queue is full: give the main thread a moment to catch up
            }
        }
    }
    PostThreadMessageW(mainThread, kEndOfInputMessage, 0, 0);
}

} // namespace

int main() {
    // Coordinates in real pixels, whatever the screen's resolution: an unaware reader would be
    // given scaled-down rectangles of aware programs.
    SetProcessDPIAware();
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // this thread's queue exists from now
    ClipboardOwner();
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    // Programs started here inherit only the NUL handles made for them.
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
    }
    std::thread reader(ReadRequests, GetCurrentThreadId());
    reader.detach();
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == kEndOfInputMessage) {
            break;
        }
        if (message.hwnd == nullptr && message.message == kRequestMessage) {
            auto* line = reinterpret_cast<std::string*>(message.lParam);
            const std::string request = std::move(*line);
            delete line;
            WriteLine(output, Answer(request));
            if (quitRequested) {
                break;
            }
            continue;
        }
        DispatchMessageW(&message);
    }
    for (auto& [pid, started] : StartedProcesses()) {
        CloseHandle(started.process);
    }
    return 0;
}
