// libsystemd's D-Bus functions, loaded when the accessibility bridge first needs them instead of
// with the program: most runs never start the bridge, and loading the library (and the
// compression and crypto libraries it pulls in) costs start-up time and memory.
//
// The bridge calls them under names of its own (sdbus::open_user for sd_bus_open_user), so the
// program defines no symbol of the library's: linking libsystemd, directly or through another
// library, can never put these in its place. Opened through the program's one loader of on-demand
// libraries: every function resolved at once, a library that lacks one not used at all.
#pragma once

#include "platform/linux/library.h"

#include <systemd/sd-bus.h>

#include <string>

#define FORM1_SD_BUS_FUNCTIONS(X)                                                                  \
    X(sd_bus_, open_user)                                                                          \
    X(sd_bus_, set_address)                                                                        \
    X(sd_bus_, set_fd)                                                                             \
    X(sd_bus_, negotiate_fds)                                                                      \
    X(sd_bus_, set_bus_client)                                                                     \
    X(sd_bus_, set_exit_on_disconnect)                                                             \
    X(sd_bus_, start)                                                                              \
    X(sd_bus_, unref)                                                                              \
    X(sd_bus_, close_unref)                                                                        \
    X(sd_bus_, is_open)                                                                            \
    X(sd_bus_, is_ready)                                                                           \
    X(sd_bus_, get_unique_name)                                                                    \
    X(sd_bus_, get_fd)                                                                             \
    X(sd_bus_, get_events)                                                                         \
    X(sd_bus_, get_timeout)                                                                        \
    X(sd_bus_, get_n_queued_read)                                                                  \
    X(sd_bus_, get_n_queued_write)                                                                 \
    X(sd_bus_, process)                                                                            \
    X(sd_bus_, add_object_vtable)                                                                  \
    X(sd_bus_, add_fallback_vtable)                                                                \
    X(sd_bus_, send)                                                                               \
    X(sd_bus_, call_async)                                                                         \
    X(sd_bus_, add_match_async)                                                                    \
    X(sd_bus_, match_signal_async)                                                                 \
    X(sd_bus_, call_method_asyncv)                                                                 \
    X(sd_bus_, reply_method_returnv)                                                               \
    X(sd_bus_, message_new_method_call)                                                            \
    X(sd_bus_, message_new_method_return)                                                          \
    X(sd_bus_, message_new_signal)                                                                 \
    X(sd_bus_, message_unref)                                                                      \
    X(sd_bus_, message_set_auto_start)                                                             \
    X(sd_bus_, message_is_method_error)                                                            \
    X(sd_bus_, message_get_error)                                                                  \
    X(sd_bus_, message_get_sender)                                                                 \
    X(sd_bus_, message_appendv)                                                                    \
    X(sd_bus_, message_readv)                                                                      \
    X(sd_bus_, message_skip)                                                                       \
    X(sd_bus_, message_open_container)                                                             \
    X(sd_bus_, message_close_container)                                                            \
    X(sd_bus_, message_enter_container)                                                            \
    X(sd_bus_, message_exit_container)                                                             \
    X(sd_bus_, message_at_end)                                                                     \
    X(sd_bus_, error_set)

// The library's functions, by their names without the "sd_bus_" prefix.
struct TSdBusFunctions {
    FORM1_SD_BUS_FUNCTIONS(FORM1_LIBRARY_MEMBER)
    decltype(&::sd_bus_new) new_connection{nullptr}; // sd_bus_new: "new" is taken
};

// Loads libsystemd and resolves every function on the first call. Empty when that worked, else
// why it did not (the library, or the first function it lacks, named).
const std::string& SdBusLoadError();

namespace sdbus {

// Only after SdBusLoadError() said the library is there.
const TSdBusFunctions& Functions();

#define FORM1_SD_BUS_FORWARD(prefix, name)                                                         \
    template <class... TArguments> inline auto name(TArguments... arguments)                       \
    {                                                                                              \
        return Functions().name(arguments...);                                                     \
    }
FORM1_SD_BUS_FUNCTIONS(FORM1_SD_BUS_FORWARD)
FORM1_SD_BUS_FORWARD(, new_connection)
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
