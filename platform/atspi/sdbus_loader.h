// libsystemd's D-Bus functions, loaded when the accessibility bridge first needs them instead of
// with the program: most runs never start the bridge, and loading the library (and the
// compression and crypto libraries it pulls in) costs start-up time and memory.
//
// The bridge calls them under names of its own (sdbus::open_user for sd_bus_open_user), so the
// program defines no symbol of the library's: linking libsystemd, directly or through another
// library, can never put these in its place. Every function is resolved when the library is
// opened; a library that lacks one is not used at all.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

#define FORM1_SD_BUS_FUNCTIONS(X)                                                                  \
    X(open_user)                                                                                   \
    X(set_address)                                                                                 \
    X(set_fd)                                                                                      \
    X(negotiate_fds)                                                                               \
    X(set_bus_client)                                                                              \
    X(set_exit_on_disconnect)                                                                      \
    X(start)                                                                                       \
    X(unref)                                                                                       \
    X(close_unref)                                                                                 \
    X(is_open)                                                                                     \
    X(is_ready)                                                                                    \
    X(get_unique_name)                                                                             \
    X(get_fd)                                                                                      \
    X(get_events)                                                                                  \
    X(get_timeout)                                                                                 \
    X(get_n_queued_read)                                                                           \
    X(get_n_queued_write)                                                                          \
    X(process)                                                                                     \
    X(add_object_vtable)                                                                           \
    X(add_fallback_vtable)                                                                         \
    X(send)                                                                                        \
    X(call_async)                                                                                  \
    X(add_match_async)                                                                             \
    X(match_signal_async)                                                                          \
    X(call_method_asyncv)                                                                          \
    X(reply_method_returnv)                                                                        \
    X(message_new_method_call)                                                                     \
    X(message_new_method_return)                                                                   \
    X(message_new_signal)                                                                          \
    X(message_unref)                                                                               \
    X(message_set_auto_start)                                                                      \
    X(message_is_method_error)                                                                     \
    X(message_get_error)                                                                           \
    X(message_get_sender)                                                                          \
    X(message_appendv)                                                                             \
    X(message_readv)                                                                               \
    X(message_skip)                                                                                \
    X(message_open_container)                                                                      \
    X(message_close_container)                                                                     \
    X(message_enter_container)                                                                     \
    X(message_exit_container)                                                                      \
    X(message_at_end)                                                                              \
    X(error_set)

// The library's functions, by their names without the "sd_bus_" prefix.
struct TSdBusFunctions {
#define FORM1_SD_BUS_MEMBER(name) decltype(&::sd_bus_##name) name{nullptr};
    FORM1_SD_BUS_FUNCTIONS(FORM1_SD_BUS_MEMBER)
#undef FORM1_SD_BUS_MEMBER
    decltype(&::sd_bus_new) new_connection{nullptr}; // sd_bus_new: "new" is taken
};

// Loads libsystemd and resolves every function on the first call. Empty when that worked, else
// why it did not (the library, or the first function it lacks, named).
const std::string& SdBusLoadError();

namespace sdbus {

// Only after SdBusLoadError() said the library is there.
const TSdBusFunctions& Functions();

#define FORM1_SD_BUS_FORWARD(name)                                                                 \
    template <class... TArguments> inline auto name(TArguments... arguments)                       \
    {                                                                                              \
        return Functions().name(arguments...);                                                     \
    }
FORM1_SD_BUS_FUNCTIONS(FORM1_SD_BUS_FORWARD)
FORM1_SD_BUS_FORWARD(new_connection)
#undef FORM1_SD_BUS_FORWARD

// The variadic ones, on their va_list counterparts.
int message_append(sd_bus_message* message, const char* types, ...);
int message_read(sd_bus_message* message, const char* types, ...);
int reply_method_return(sd_bus_message* call, const char* types, ...);
int call_method_async(sd_bus* bus, sd_bus_slot** slot, const char* destination, const char* path,
                      const char* interface, const char* member, sd_bus_message_handler_t callback,
                      void* userdata, const char* types, ...);

// A vtable's start names this to say that it has the current layout; libsystemd checks only that
// it is named, and reads nothing of it.
inline constexpr unsigned VtableFormat = 242;

} // namespace sdbus

// SD_BUS_VTABLE_START with every member callable by any client: sd-bus would otherwise ask the
// bus daemon, in a call that waits, who the caller is before answering.
#define FORM1_VTABLE_START                                                                         \
    {                                                                                              \
        .type = _SD_BUS_VTABLE_START, .flags = SD_BUS_VTABLE_UNPRIVILEGED,                         \
        .x = {                                                                                     \
            .start =                                                                               \
                {                                                                                  \
                    .element_size = sizeof(sd_bus_vtable),                                         \
                    .features = _SD_BUS_VTABLE_PARAM_NAMES,                                        \
                    .vtable_format_reference = &sdbus::VtableFormat,                               \
                },                                                                                 \
        },                                                                                         \
    }
