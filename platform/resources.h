// The registry of named resources: values the program enters by name before it needs them.
#pragma once

#include <deque>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

struct TLResource {
    std::string Name;
    std::string ValueType; // kept in upper case
    std::string Value;
};

class TLResourceList {
public:
    // Enters a resource whose value is the given byte strings joined in order. A name that is
    // already there (compared ignoring case) gets the new type and value in the same entry: the
    // old ones are gone, and views of them (string_views, pointers into them) end there.
    void Add(std::string_view name, std::string_view valueType,
             std::span<const std::string_view> values);
    void Add(std::string_view name, std::string_view valueType,
             std::initializer_list<std::string_view> values);

    // The entry of that name, ignoring case, or null. The entry stays where it is for the life
    // of the list, whatever is added later.
    const TLResource* Find(std::string_view name) const;
    std::size_t Count() const { return m_entries.size(); }

private:
    // A deque, not a vector: adding at the end never moves the entries already there.
    std::deque<TLResource> m_entries;
};

// The process's one registry. It exists before any static initialiser of the program asks for it.
TLResourceList& Resources();
