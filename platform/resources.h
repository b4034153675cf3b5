// The registry of named resources: values the program enters by name before it needs them.
#pragma once

#include <array>
#include <deque>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

struct TLResource {
    std::string Name;
    std::string ValueType; // kept in upper case
    // The bytes, held by the list: a view of them stays valid for the life of the list, so that
    // a consumer may keep it rather than a copy (the icon file, decoded late).
    std::string_view Value;
};

// The pieces of a value that is the program's own constant data, alive as long as the process (a
// file compiled into the executable). Where they lie one after another in memory, in order, the
// registry enters the value as a view of that memory rather than a copy.
template <std::size_t N> struct TStaticPieces : std::array<std::string_view, N> {
};

class TLResourceList {
public:
    // Enters a resource whose value is the given byte strings joined in order. A name that is
    // already there (compared ignoring case) gets the new type and value in the same entry; the
    // old value's bytes stay in the list, unchanged, for whoever still holds a view of them.
    void Add(std::string_view name, std::string_view valueType,
             std::span<const std::string_view> values);
    void Add(std::string_view name, std::string_view valueType,
             std::initializer_list<std::string_view> values);
    template <std::size_t N>
    void Add(std::string_view name, std::string_view valueType, const TStaticPieces<N>& values)
    {
        AddStatic(name, valueType, values);
    }

    // The entry of that name, ignoring case, or null. The entry stays where it is for the life
    // of the list, whatever is added later.
    const TLResource* Find(std::string_view name) const;
    std::size_t Count() const { return m_entries.size(); }

private:
    void AddStatic(std::string_view name, std::string_view valueType,
                   std::span<const std::string_view> values);
    void Enter(std::string_view name, std::string_view valueType, std::string_view value);

    // Deques, not vectors: adding at the end never moves the entries or the values already
    // there. A value is never dropped before the list ends; a program enters a few, once.
    std::deque<TLResource> m_entries;
    std::deque<std::string> m_values;
};

// The process's one registry. It exists before any static initialiser of the program asks for it.
TLResourceList& Resources();
