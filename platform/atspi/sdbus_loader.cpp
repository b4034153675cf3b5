// libsystemd opened on first use, every function the bridge calls resolved at once, and the
// variadic functions forwarded to their va_list counterparts.
#include "platform/atspi/sdbus_loader.h"

#include <cstdarg>

namespace {

// A function missing from the library would otherwise show only as a call that fails, with no
// word of why: an older libsystemd lacks the va_list functions (version 246).
const TLoadedLibrary<TSdBusFunctions>& Library()
{
    static const auto library = LoadLibrary<TSdBusFunctions>(
        "libsystemd.so.0", "the accessibility bridge needs libsystemd 246 or later",
        [](TSharedLibrary& library, TSdBusFunctions& table) {
            FORM1_SD_BUS_FUNCTIONS(FORM1_LIBRARY_RESOLVE)
            library.Resolve(table.new_connection, "sd_bus_new");
        });
    return library;
}

} // namespace

const std::string& SdBusLoadError()
{
    return Library().Error;
}

const TSdBusFunctions& sdbus::Functions()
{
    return Library().Functions;
}

int sdbus::message_append(sd_bus_message* message, const char* types, ...)
{
    va_list arguments;
    va_start(arguments, types);
    // C++ cannot pass "..." on to another variadic function, hence the va_list variant. The
    // arguments must match the type string.
    const int r = Functions().message_appendv(message, types, arguments);
    va_end(arguments);
    return r;
}

int sdbus::message_read(sd_bus_message* message, const char* types, ...)
{
    va_list arguments;
    va_start(arguments, types);
    const int r = Functions().message_readv(message, types, arguments);
    va_end(arguments);
    return r;
}

int sdbus::reply_method_return(sd_bus_message* call, const char* types, ...)
{
    va_list arguments;
    va_start(arguments, types);
    const int r = Functions().reply_method_returnv(call, types, arguments);
    va_end(arguments);
    return r;
}

int sdbus::call_method_async(sd_bus* bus, sd_bus_slot** slot, const char* destination,
                             const char* path, const char* interface, const char* member,
                             sd_bus_message_handler_t callback, void* userdata, const char* types,
                             ...)
{
    va_list arguments;
    va_start(arguments, types);
    const int r = Functions().call_method_asyncv(bus, slot, destination, path, interface, member,
                                                 callback, userdata, types, arguments);
    va_end(arguments);
    return r;
}
