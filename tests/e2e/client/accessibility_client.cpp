// A client of form1.exe's accessible objects in a process of its own, as assistive technology is:
// it finds the window "Form1", asks the system for the client area's object and prints what it
// sees as "key = value" lines, which the end-to-end test compares with the window it drives.
//
//   tree           the children, their properties, navigation, and calls with unknown child ids
//   hit X Y ...    accHitTest and AccessibleObjectFromPoint at screen points
//   press ID ...   accDoDefaultAction on each child, its state once the change is announced, and
//                  its events
//   watch COUNT    prints "ready", then waits for COUNT state-change events and prints them
//   keep           prints "ready", keeps the object until the window is gone, then calls it once
#include "tests/support/accessible_child.h"

#include <windows.h>

#include <oleacc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

struct TEvent {
    LONG Child;
};
std::vector<TEvent> Events;
HWND Form1Window = nullptr;

void Line(const std::string& key, const std::string& value)
{
    std::printf("%s = %s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

std::string Hex(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

std::string Error(HRESULT hr)
{
    return "error " + Hex(static_cast<unsigned long>(hr));
}

std::string Narrow(BSTR text)
{
    if (!text)
        return "";
    const int wide = static_cast<int>(SysStringLen(text));
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, wide, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

void Append(std::string& list, const std::string& item)
{
    if (!list.empty())
        list += ' ';
    list += item;
}

// A child id or "self" for VT_I4, "none" for VT_EMPTY, the type otherwise.
std::string Describe(const VARIANT& result)
{
    if (result.vt == VT_I4)
        return result.lVal == CHILDID_SELF ? "self" : std::to_string(result.lVal);
    if (result.vt == VT_EMPTY)
        return "none";
    return "vt " + std::to_string(result.vt);
}

std::string Text(IAccessible* accessible, LONG id,
                 HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*))
{
    BSTR text = nullptr;
    const HRESULT hr = (accessible->*get)(Child(id), &text);
    std::string result = FAILED(hr) ? Error(hr) : hr == S_FALSE ? "(none)" : Narrow(text);
    SysFreeString(text);
    return result;
}

std::string Number(IAccessible* accessible, LONG id,
                   HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, VARIANT*))
{
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = (accessible->*get)(Child(id), &value);
    std::string result = FAILED(hr)          ? Error(hr)
                         : value.vt == VT_I4 ? Hex(static_cast<unsigned long>(value.lVal))
                                             : "vt " + std::to_string(value.vt);
    VariantClear(&value);
    return result;
}

std::string Location(IAccessible* accessible, LONG id)
{
    LONG left = 0, top = 0, width = 0, height = 0;
    const HRESULT hr = accessible->accLocation(&left, &top, &width, &height, Child(id));
    if (FAILED(hr))
        return Error(hr);
    return std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(width) + " " +
           std::to_string(height);
}

std::string Navigate(IAccessible* accessible, LONG direction, LONG id)
{
    VARIANT end;
    VariantInit(&end);
    const HRESULT hr = accessible->accNavigate(direction, Child(id), &end);
    std::string result = FAILED(hr) ? Error(hr) : Describe(end);
    VariantClear(&end);
    return result;
}

void Tree(IAccessible* accessible)
{
    LONG count = 0;
    const HRESULT hr = accessible->get_accChildCount(&count);
    Line("count", FAILED(hr) ? Error(hr) : std::to_string(count));
    Line("self.name", Text(accessible, CHILDID_SELF, &IAccessible::get_accName));
    Line("self.role", Number(accessible, CHILDID_SELF, &IAccessible::get_accRole));
    Line("self.location", Location(accessible, CHILDID_SELF));
    for (LONG id = 1; id <= count; ++id) {
        const std::string key = std::to_string(id);
        Line(key + ".name", Text(accessible, id, &IAccessible::get_accName));
        Line(key + ".role", Number(accessible, id, &IAccessible::get_accRole));
        Line(key + ".state", Number(accessible, id, &IAccessible::get_accState));
        Line(key + ".action", Text(accessible, id, &IAccessible::get_accDefaultAction));
        Line(key + ".location", Location(accessible, id));
        Line(key + ".next", Navigate(accessible, NAVDIR_NEXT, id));
        Line(key + ".previous", Navigate(accessible, NAVDIR_PREVIOUS, id));
    }
    Line("self.firstchild", Navigate(accessible, NAVDIR_FIRSTCHILD, CHILDID_SELF));
    Line("self.lastchild", Navigate(accessible, NAVDIR_LASTCHILD, CHILDID_SELF));

    std::vector<VARIANT> children(static_cast<std::size_t>(count) + 1);
    LONG obtained = 0;
    const HRESULT listed = AccessibleChildren(accessible, 0, static_cast<LONG>(children.size()),
                                              children.data(), &obtained);
    std::string list = FAILED(listed) ? Error(listed) : "";
    for (LONG i = 0; i < obtained; ++i) {
        Append(list, Describe(children[static_cast<std::size_t>(i)]));
        VariantClear(&children[static_cast<std::size_t>(i)]);
    }
    Line("children", list);

    // Ids that name no child: one past the end, and negative ones.
    for (const LONG id : {count + 1, -3L}) {
        const std::string key = std::to_string(id);
        Line(key + ".name", Text(accessible, id, &IAccessible::get_accName));
        Line(key + ".role", Number(accessible, id, &IAccessible::get_accRole));
        Line(key + ".state", Number(accessible, id, &IAccessible::get_accState));
        Line(key + ".location", Location(accessible, id));
        Line(key + ".press", Error(accessible->accDoDefaultAction(Child(id))));
    }
}

void HitTest(IAccessible* accessible, LONG x, LONG y)
{
    const std::string at = std::to_string(x) + " " + std::to_string(y);
    VARIANT hit;
    VariantInit(&hit);
    const HRESULT hr = accessible->accHitTest(x, y, &hit);
    Line("hit " + at, FAILED(hr) ? Error(hr) : Describe(hit));
    VariantClear(&hit);

    IAccessible* found = nullptr;
    VARIANT child;
    VariantInit(&child);
    const HRESULT fromPoint = AccessibleObjectFromPoint({x, y}, &found, &child);
    std::string result = FAILED(fromPoint) ? Error(fromPoint) : Describe(child);
    if (found) {
        // Which object answered: the client area's, or another.
        result += " role " + Number(found, CHILDID_SELF, &IAccessible::get_accRole);
        found->Release();
    }
    Line("frompoint " + at, result);
    VariantClear(&child);
}

void CALLBACK EventHook(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    if (window == Form1Window && object == OBJID_CLIENT)
        Events.push_back({child});
}

// Delivers the hook's events until `done` holds or the time is up.
template <class Done> void PumpUntil(Done done, std::chrono::milliseconds timeout)
{
    const auto deadline = TClock::now() + timeout;
    while (!done() && TClock::now() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
}

// Filtered by the program's process alone: Wine delivers nothing to a hook that also skips its
// own process.
HWINEVENTHOOK HookStateChanges()
{
    DWORD process = 0;
    GetWindowThreadProcessId(Form1Window, &process);
    return SetWinEventHook(EVENT_OBJECT_STATECHANGE, EVENT_OBJECT_STATECHANGE, nullptr, EventHook,
                           process, 0, WINEVENT_OUTOFCONTEXT);
}

std::string EventList(std::size_t from)
{
    std::string list;
    for (std::size_t i = from; i < Events.size(); ++i)
        Append(list, std::to_string(Events[i].Child));
    return list.empty() ? "(none)" : list;
}

void Press(IAccessible* accessible, const std::vector<LONG>& ids)
{
    const HWINEVENTHOOK hook = HookStateChanges();
    Line("hook", hook ? "ok" : Error(HRESULT_FROM_WIN32(GetLastError())));
    for (const LONG id : ids) {
        const std::string key = std::to_string(id);
        const std::size_t before = Events.size();
        const HRESULT hr = accessible->accDoDefaultAction(Child(id));
        Line(key + ".press", FAILED(hr) ? Error(hr) : "ok");
        // The program answers at once and acts afterwards: the announcement says it is done.
        PumpUntil([&] { return Events.size() > before; }, 5s);
        Line(key + ".state", Number(accessible, id, &IAccessible::get_accState));
        // Room for an event too many to arrive.
        PumpUntil([] { return false; }, 200ms);
        Line(key + ".events", EventList(before));
    }
    if (hook)
        UnhookWinEvent(hook);
}

void Watch(IAccessible* accessible, std::size_t count)
{
    const HWINEVENTHOOK hook = HookStateChanges();
    Line("ready", hook ? "ok" : Error(HRESULT_FROM_WIN32(GetLastError())));
    PumpUntil([&] { return Events.size() >= count; }, 20s);
    PumpUntil([] { return false; }, 200ms);
    Line("events", EventList(0));
    for (const LONG id : {1L, 2L})
        Line(std::to_string(id) + ".state", Number(accessible, id, &IAccessible::get_accState));
    if (hook)
        UnhookWinEvent(hook);
}

void Keep(IAccessible* accessible)
{
    Line("ready", "ok");
    PumpUntil([] { return !IsWindow(Form1Window); }, 30s);
    LONG count = 0;
    Line("after", Error(accessible->get_accChildCount(&count)));
}

// The main form: visible and titled exactly "Form1". The application's own window is titled
// with the executable's name, which the system's title search does not tell apart by case.
HWND FindForm1()
{
    const auto deadline = TClock::now() + 10s;
    do {
        for (HWND window = nullptr;
             (window = FindWindowExW(nullptr, window, nullptr, L"Form1")) != nullptr;) {
            wchar_t title[8]{};
            GetWindowTextW(window, title, 8);
            if (std::wcscmp(title, L"Form1") == 0 && IsWindowVisible(window))
                return window;
        }
        Sleep(50);
    } while (TClock::now() < deadline);
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s tree | hit X Y... | press ID... | watch COUNT | keep\n",
                     argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    std::vector<LONG> numbers;
    for (int i = 2; i < argc; ++i)
        numbers.push_back(std::strtol(argv[i], nullptr, 10));

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Form1Window = FindForm1();
    if (!Form1Window) {
        Line("object", "no window titled Form1");
        return 1;
    }
    IAccessible* accessible = nullptr;
    const HRESULT hr = AccessibleObjectFromWindow(Form1Window, OBJID_CLIENT, IID_IAccessible,
                                                  reinterpret_cast<void**>(&accessible));
    if (FAILED(hr) || !accessible) {
        Line("object", Error(hr));
        return 1;
    }
    Line("object", "ok");

    if (command == "tree")
        Tree(accessible);
    else if (command == "hit")
        for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
            HitTest(accessible, numbers[i], numbers[i + 1]);
    else if (command == "press")
        Press(accessible, numbers);
    else if (command == "watch" && !numbers.empty())
        Watch(accessible, static_cast<std::size_t>(numbers[0]));
    else if (command == "keep")
        Keep(accessible);
    else
        Line("command", "unknown: " + command);

    accessible->Release();
    Line("released", "ok");
    CoUninitialize();
    return 0;
}
