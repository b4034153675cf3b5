// The sd-bus functions the accessibility bridge calls, each forwarding to libsystemd, which is
// opened on the first call. The declarations are the library's own (<systemd/sd-bus.h>), so a
// definition here that differs from one there does not compile.
#include "platform/x11/sdbus_loader.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>

namespace {

// A call to an sd-bus function enters a forwarder defined by macro further down, which asks
// Library() for the table of pointers and passes its arguments to the entry of the same name, or
// to the va_list entry if it is variadic. The first such call opens this library and fills the
// table; later calls only read it. When an entry is null the forwarder answers -ENOSYS, or null
// where it returns a pointer, so callers meet an absent library as an ordinary failed call.
// SdBusLoadError uses the same table and gives the reason in words.
constexpr const char* LibraryName = "libsystemd.so.0";

// The library's functions that the ones below forward to, the variadic ones' va_list
// counterparts in their place.
#define FORM1_SD_BUS_FUNCTIONS(X)                                                                  \
    X(sd_bus_open_user)                                                                            \
    X(sd_bus_new)                                                                                  \
    X(sd_bus_set_address)                                                                          \
    X(sd_bus_set_bus_client)                                                                       \
    X(sd_bus_set_exit_on_disconnect)                                                               \
    X(sd_bus_start)                                                                                \
    X(sd_bus_unref)                                                                                \
    X(sd_bus_close_unref)                                                                          \
    X(sd_bus_is_open)                                                                              \
    X(sd_bus_is_ready)                                                                             \
    X(sd_bus_get_unique_name)                                                                      \
    X(sd_bus_get_fd)                                                                               \
    X(sd_bus_get_events)                                                                           \
    X(sd_bus_get_timeout)                                                                          \
    X(sd_bus_process)                                                                              \
    X(sd_bus_add_object_vtable)                                                                    \
    X(sd_bus_add_fallback_vtable)                                                                  \
    X(sd_bus_send)                                                                                 \
    X(sd_bus_call_async)                                                                           \
    X(sd_bus_add_match_async)                                                                      \
    X(sd_bus_match_signal_async)                                                                   \
    X(sd_bus_call_method_asyncv)                                                                   \
    X(sd_bus_reply_method_returnv)                                                                 \
    X(sd_bus_message_new_method_call)                                                              \
    X(sd_bus_message_new_method_return)                                                            \
    X(sd_bus_message_new_signal)                                                                   \
    X(sd_bus_message_unref)                                                                        \
    X(sd_bus_message_set_auto_start)                                                               \
    X(sd_bus_message_is_method_error)                                                              \
    X(sd_bus_message_get_error)                                                                    \
    X(sd_bus_message_appendv)                                                                      \
    X(sd_bus_message_readv)                                                                        \
    X(sd_bus_message_skip)                                                                         \
    X(sd_bus_message_open_container)                                                               \
    X(sd_bus_message_close_container)                                                              \
    X(sd_bus_message_enter_container)                                                              \
    X(sd_bus_message_exit_container)                                                               \
    X(sd_bus_message_at_end)                                                                       \
    X(sd_bus_error_set)

// The library, opened once, and its functions; a function is null when the library or the
// function is missing.
struct TLibrary {
    // Empty once the library has been opened, even if some function was not found in it. An empty
    // text therefore does not promise that every pointer below is set, and the forwarders test
    // their own pointer on each call.
    std::string Error;
// The type comes from the header's declaration, so sd_bus_get_fd becomes a member of type int
// (*)(sd_bus*) that starts as null. The leading :: is needed because the member has the function's
// own name and would otherwise be found in its place. Inside decltype the function is only named,
// not used, so the va_list functions, which have no definition here, leave nothing for the linker
// to find.
#define FORM1_MEMBER(name) decltype(&::name) name{nullptr};
    // The same list declares the members here and looks them up in Library(), so the two cannot
    // drift apart. A new forwarder needs its function in the list, or its va_list counterpart if
    // it is variadic; without that entry the forwarder names a member that does not exist and does
    // not compile.
    FORM1_SD_BUS_FUNCTIONS(FORM1_MEMBER)
#undef FORM1_MEMBER
};

// Every forwarder goes through this function. Keeping it out of line leaves one copy of the
// static's initialisation check and of the loading code, where inlining could repeat them in each
// forwarder. The table is handed out as const: nothing changes it after loading, so it can be read
// without a lock.
[[gnu::noinline]] const TLibrary& Library()
{
    // The language runs this initialiser once, even if several threads arrive together; the others
    // wait for it to finish. A failed load is kept like a successful one, so installing the
    // library while the program runs has no effect until it is restarted. The initialiser must not
    // call any sd-bus forwarder, since that would enter Library() again while the static is still
    // being made.
    static const TLibrary library = [] {
        TLibrary loaded;
        // RTLD_NOW binds the library's own undefined functions at once, so one that cannot be
        // bound fails here, where it can be reported, and not in the middle of a later call.
        // RTLD_LOCAL keeps its names from serving libraries loaded afterwards. The handle is not
        // stored and not closed: the pointers taken from it must stay valid as long as the program
        // can call them.
        void* handle = dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror describes the latest failure and clears it, so it is called once, directly
            // after the dlopen that failed, and its text is copied into Error because the buffer
            // is not ours. It may return null, which must not be appended to a std::string.
            const char* why = dlerror();
            loaded.Error =
                std::string(LibraryName) + " cannot be loaded: " + (why ? why : "no reason given");
            return loaded;
        }
// The lookup goes through the handle because this program defines functions of the same names. A
// search of the global scope could find the forwarder itself, which would then call itself without
// end. #name turns the list entry into the string to look up, and the cast restores the type that
// dlsym's void* has lost; POSIX allows that conversion for functions.
#define FORM1_RESOLVE(name) loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));
        // A name that is not found leaves its pointer null and does not stop the loading. With a
        // libsystemd that lacks one function, only the forwarder relying on it fails, while the
        // others work.
        FORM1_SD_BUS_FUNCTIONS(FORM1_RESOLVE)
#undef FORM1_RESOLVE
        return loaded;
    }();
    // The static lives until the program exits, so the reference may be kept by callers, as may
    // the reference to Error that SdBusLoadError passes on.
    return library;
}

} // namespace

// Asking for the error loads the library if nothing has done so yet, so this can be called before
// any sd-bus function to learn whether there is a library to use. After a call that returned
// -ENOSYS, a text here means that the library could not be opened; an empty one means that it was
// opened and the cause lies elsewhere, such as a single function it does not have.
const std::string& SdBusLoadError()
{
    return Library().Error;
}

// Its value is not read: a vtable's start names it to say that it has the current layout, and
// libsystemd checks only that it is named.
extern "C" const unsigned sd_bus_object_vtable_format = 242;

// Defines `name` with the parameters in parentheses, forwarding the arguments that follow;
// `failed` is the answer without the library.
#define FORM1_FORWARD(result, name, parameters, failed, ...)                                       \
    extern "C" result name parameters                                                              \
    {                                                                                              \
        const auto function = Library().name;                                                      \
        return function ? function(__VA_ARGS__) : failed;                                          \
    }

// The variadic ones forward to their va_list counterparts.
#define FORM1_FORWARD_VA(name, vname, parameters, last, ...)                                       \
    extern "C" int name parameters                                                                 \
    {                                                                                              \
        const auto function = Library().vname;                                                     \
        if (!function)                                                                             \
            return -ENOSYS;                                                                        \
        va_list arguments;                                                                         \
        va_start(arguments, last);                                                                 \
        const int r = function(__VA_ARGS__, arguments);                                            \
        va_end(arguments);                                                                         \
        return r;                                                                                  \
    }

// Connections.
FORM1_FORWARD(int, sd_bus_open_user, (sd_bus * *ret), -ENOSYS, ret)
FORM1_FORWARD(int, sd_bus_new, (sd_bus * *ret), -ENOSYS, ret)
FORM1_FORWARD(int, sd_bus_set_address, (sd_bus * bus, const char* address), -ENOSYS, bus, address)
FORM1_FORWARD(int, sd_bus_set_bus_client, (sd_bus * bus, int b), -ENOSYS, bus, b)
FORM1_FORWARD(int, sd_bus_set_exit_on_disconnect, (sd_bus * bus, int b), -ENOSYS, bus, b)
FORM1_FORWARD(int, sd_bus_start, (sd_bus * bus), -ENOSYS, bus)
FORM1_FORWARD(sd_bus*, sd_bus_unref, (sd_bus * bus), nullptr, bus)
FORM1_FORWARD(sd_bus*, sd_bus_close_unref, (sd_bus * bus), nullptr, bus)
FORM1_FORWARD(int, sd_bus_is_open, (sd_bus * bus), -ENOSYS, bus)
FORM1_FORWARD(int, sd_bus_is_ready, (sd_bus * bus), -ENOSYS, bus)
FORM1_FORWARD(int, sd_bus_get_unique_name, (sd_bus * bus, const char** unique), -ENOSYS, bus,
              unique)

// The event loop's part.
FORM1_FORWARD(int, sd_bus_get_fd, (sd_bus * bus), -ENOSYS, bus)
FORM1_FORWARD(int, sd_bus_get_events, (sd_bus * bus), -ENOSYS, bus)
FORM1_FORWARD(int, sd_bus_get_timeout, (sd_bus * bus, uint64_t* timeout_usec), -ENOSYS, bus,
              timeout_usec)
FORM1_FORWARD(int, sd_bus_process, (sd_bus * bus, sd_bus_message** r), -ENOSYS, bus, r)

// Objects, calls and matches.
FORM1_FORWARD(int, sd_bus_add_object_vtable,
              (sd_bus * bus, sd_bus_slot** slot, const char* path, const char* interface,
               const sd_bus_vtable* vtable, void* userdata),
              -ENOSYS, bus, slot, path, interface, vtable, userdata)
FORM1_FORWARD(int, sd_bus_add_fallback_vtable,
              (sd_bus * bus, sd_bus_slot** slot, const char* prefix, const char* interface,
               const sd_bus_vtable* vtable, sd_bus_object_find_t find, void* userdata),
              -ENOSYS, bus, slot, prefix, interface, vtable, find, userdata)
FORM1_FORWARD(int, sd_bus_send, (sd_bus * bus, sd_bus_message* m, uint64_t* cookie), -ENOSYS, bus,
              m, cookie)
FORM1_FORWARD(int, sd_bus_call_async,
              (sd_bus * bus, sd_bus_slot** slot, sd_bus_message* m,
               sd_bus_message_handler_t callback, void* userdata, uint64_t usec),
              -ENOSYS, bus, slot, m, callback, userdata, usec)
FORM1_FORWARD(int, sd_bus_add_match_async,
              (sd_bus * bus, sd_bus_slot** slot, const char* match,
               sd_bus_message_handler_t callback, sd_bus_message_handler_t install_callback,
               void* userdata),
              -ENOSYS, bus, slot, match, callback, install_callback, userdata)
FORM1_FORWARD(int, sd_bus_match_signal_async,
              (sd_bus * bus, sd_bus_slot** ret, const char* sender, const char* path,
               const char* interface, const char* member, sd_bus_message_handler_t match_callback,
               sd_bus_message_handler_t add_callback, void* userdata),
              -ENOSYS, bus, ret, sender, path, interface, member, match_callback, add_callback,
              userdata)
FORM1_FORWARD_VA(sd_bus_call_method_async, sd_bus_call_method_asyncv,
                 (sd_bus * bus, sd_bus_slot** slot, const char* destination, const char* path,
                  const char* interface, const char* member, sd_bus_message_handler_t callback,
                  void* userdata, const char* types, ...),
                 types, bus, slot, destination, path, interface, member, callback, userdata, types)
FORM1_FORWARD_VA(sd_bus_reply_method_return, sd_bus_reply_method_returnv,
                 (sd_bus_message * call, const char* types, ...), types, call, types)

// Messages.
FORM1_FORWARD(int, sd_bus_message_new_method_call,
              (sd_bus * bus, sd_bus_message** m, const char* destination, const char* path,
               const char* interface, const char* member),
              -ENOSYS, bus, m, destination, path, interface, member)
FORM1_FORWARD(int, sd_bus_message_new_method_return, (sd_bus_message * call, sd_bus_message** m),
              -ENOSYS, call, m)
FORM1_FORWARD(int, sd_bus_message_new_signal,
              (sd_bus * bus, sd_bus_message** m, const char* path, const char* interface,
               const char* member),
              -ENOSYS, bus, m, path, interface, member)
FORM1_FORWARD(sd_bus_message*, sd_bus_message_unref, (sd_bus_message * m), nullptr, m)
FORM1_FORWARD(int, sd_bus_message_set_auto_start, (sd_bus_message * m, int b), -ENOSYS, m, b)
FORM1_FORWARD(int, sd_bus_message_is_method_error, (sd_bus_message * m, const char* name), -ENOSYS,
              m, name)
FORM1_FORWARD(const sd_bus_error*, sd_bus_message_get_error, (sd_bus_message * m), nullptr, m)
FORM1_FORWARD_VA(sd_bus_message_append, sd_bus_message_appendv,
                 (sd_bus_message * m, const char* types, ...), types, m, types)
FORM1_FORWARD_VA(sd_bus_message_read, sd_bus_message_readv,
                 (sd_bus_message * m, const char* types, ...), types, m, types)
FORM1_FORWARD(int, sd_bus_message_skip, (sd_bus_message * m, const char* types), -ENOSYS, m, types)
FORM1_FORWARD(int, sd_bus_message_open_container,
              (sd_bus_message * m, char type, const char* contents), -ENOSYS, m, type, contents)
FORM1_FORWARD(int, sd_bus_message_close_container, (sd_bus_message * m), -ENOSYS, m)
FORM1_FORWARD(int, sd_bus_message_enter_container,
              (sd_bus_message * m, char type, const char* contents), -ENOSYS, m, type, contents)
FORM1_FORWARD(int, sd_bus_message_exit_container, (sd_bus_message * m), -ENOSYS, m)
FORM1_FORWARD(int, sd_bus_message_at_end, (sd_bus_message * m, int complete), -ENOSYS, m, complete)

// Errors.
FORM1_FORWARD(int, sd_bus_error_set, (sd_bus_error * e, const char* name, const char* message),
              -ENOSYS, e, name, message)
