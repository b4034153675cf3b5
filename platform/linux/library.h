// Shared libraries that the program opens the first time it needs them, not at start-up.
//
// A library's functions are listed once in an X-macro of (prefix, name) pairs; the table of
// pointers it declares is typed by the library's own header (decltype of each function), so every
// call through the table is checked against the real prototype, and the program defines no symbol
// of the library's that linking it, directly or through another library, could put in the
// table's place. Every function of the table is resolved when the library is opened; a library
// that lacks one is closed and not used at all, and the one line that says so names the library
// and the function. What the library itself calls is bound lazily, as in a program linked with it:
// a dependency of its that lacks a function stops the program at that call, with the dynamic
// loader's message. Header only: the builds that draw the failure box's picture for comparison
// compile the font code without the rest of the Linux back ends.
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

// One member of a table: X(sd_bus_, open_user) declares open_user, typed as sd_bus_open_user.
#define FORM1_LIBRARY_MEMBER(prefix, name) decltype(&::prefix##name) name{nullptr};
// Resolves one member, inside LoadLibrary's resolver: its arguments are named library and table.
#define FORM1_LIBRARY_RESOLVE(prefix, name) library.Resolve(table.name, #prefix #name);

// A library's table of the X-macro FUNCTIONS, with Name##Missing(), which opens the library on
// the first call and is empty when it is there whole, else the one line that names it (and the
// function) missing; and Name(), the table, to be called through only once that was empty.
#define FORM1_LIBRARY_DECLARATIONS(Name, Table, FUNCTIONS)                                         \
    struct Table {                                                                                 \
        FUNCTIONS(FORM1_LIBRARY_MEMBER)                                                            \
    };                                                                                             \
    const std::string& Name##Missing();                                                            \
    const Table& Name();

// Their definitions: the library of that soname opened once, on the first call, from whichever
// thread; `needs` says, when a function is missing, what version the program needs.
#define FORM1_LIBRARY_DEFINITIONS(Name, Table, FUNCTIONS, soname, needs)                           \
    static const TLoadedLibrary<Table>& Loaded##Name()                                             \
    {                                                                                              \
        static const auto library =                                                                \
            LoadLibrary<Table>(soname, needs, [](TSharedLibrary& library, Table& table) {          \
                FUNCTIONS(FORM1_LIBRARY_RESOLVE)                                                   \
            });                                                                                    \
        return library;                                                                            \
    }                                                                                              \
    const std::string& Name##Missing()                                                             \
    {                                                                                              \
        return Loaded##Name().Error;                                                               \
    }                                                                                              \
    const Table& Name()                                                                            \
    {                                                                                              \
        return Loaded##Name().Functions;                                                           \
    }

// A library opened by its versioned soname, RTLD_LOCAL so that its symbols stay out of the
// program's way. Its functions' own calls are bound lazily, as in a program linked with it: bound
// at once, libX11 and its dependencies took twice the dynamic loader's work before the first frame
// for calls most runs never make. The table's functions are looked up here all the same.
class TSharedLibrary {
public:
    explicit TSharedLibrary(const char* soname)
        : m_soname(soname), m_handle(dlopen(soname, RTLD_LAZY | RTLD_LOCAL))
    {
        if (!m_handle) {
            const char* why = dlerror();
            m_error = m_soname + " cannot be loaded: " + (why ? why : "no reason given");
        }
    }
    TSharedLibrary(const TSharedLibrary&) = delete;
    TSharedLibrary& operator=(const TSharedLibrary&) = delete;

    bool Opened() const { return m_handle != nullptr; }

    // Looks the function up by its name in the library; the first one missing is kept for Finish.
    template <class TFunction> void Resolve(TFunction*& function, const char* symbol)
    {
        static_assert(std::is_function_v<TFunction>, "a table holds functions only");
        function = reinterpret_cast<TFunction*>(dlsym(m_handle, symbol));
        if (!function && m_missing.empty())
            m_missing = symbol;
    }

    // Empty when the library opened and had every function; else the one line that says why not.
    // A library that lacks a function is closed: the program never calls into half of one. An
    // opened library otherwise stays loaded for the rest of the run.
    std::string Finish(const std::string& needs)
    {
        if (m_handle && !m_missing.empty()) {
            m_error = m_soname + " has no function " + m_missing + (needs.empty() ? "" : " (") +
                      needs + (needs.empty() ? "" : ")");
            dlclose(m_handle);
            m_handle = nullptr;
        }
        return m_error;
    }

private:
    std::string m_soname;
    void* m_handle;
    std::string m_missing;
    std::string m_error;
};

// A library's table, and why it could not be filled (empty when it was).
template <class TTable> struct TLoadedLibrary {
    std::string Error;
    TTable Functions;
};

// Opens the library and fills its table with resolve(TSharedLibrary& library, TTable& table); a
// table that could not be filled whole is left empty. needs says, when a function is missing,
// what version the program needs. Meant to be kept in a function's static, so that a library is
// opened once, on the first call, from whichever thread.
template <class TTable, class TResolve>
TLoadedLibrary<TTable> LoadLibrary(const char* soname, const std::string& needs, TResolve resolve)
{
    TLoadedLibrary<TTable> loaded;
    TSharedLibrary library(soname);
    if (library.Opened())
        resolve(library, loaded.Functions);
    loaded.Error = library.Finish(needs);
    if (!loaded.Error.empty())
        loaded.Functions = {};
    return loaded;
}
