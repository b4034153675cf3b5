// The registry of named resources.
#include "resources.h"

#include <algorithm>
#include <cctype>

namespace {

// Joins the pieces of a value and files them under a name matched without regard to case. Both
// ways in end at Enter: one copies the pieces into a string that m_values owns, the other passes a
// view of the caller's memory when the pieces touch and falls back to the copy when they do not.
// Lookups scan the entries in order.
char Upper(char c)
{
    // toupper is undefined for negative values other than EOF, which a plain char above 127 may
    // be.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool SameText(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return Upper(x) == Upper(y); });
}

} // namespace

void TLResourceList::Add(std::string_view name, std::string_view valueType,
                         std::span<const std::string_view> values)
{
    // Built in its final place, because moving a short string afterwards could leave the entry's
    // view on its old inline storage.
    std::string& value = m_values.emplace_back();
    std::size_t size = 0;
    for (std::string_view part : values)
        size += part.size();
    value.reserve(size);
    for (std::string_view part : values)
        value.append(part);
    Enter(name, valueType, value);
}

void TLResourceList::AddStatic(std::string_view name, std::string_view valueType,
                               std::span<const std::string_view> values)
{
    // Adjacent pieces joined are the memory they lie in, which outlives the list.
    for (std::size_t i = 1; i < values.size(); ++i)
        if (values[i - 1].data() + values[i - 1].size() != values[i].data())
            return Add(name, valueType, values);
    // Pieces of 4 and 3 bytes at addresses 100 and 104 touch, as 100 + 4 = 104, and become one
    // view of 7 bytes from 100.
    std::size_t size = 0;
    for (std::string_view part : values)
        size += part.size();
    Enter(name, valueType,
          values.empty() ? std::string_view{} : std::string_view{values.front().data(), size});
}

void TLResourceList::Enter(std::string_view name, std::string_view valueType,
                           std::string_view value)
{
    TLResource entry{std::string(name), std::string(valueType), value};
    std::transform(entry.ValueType.begin(), entry.ValueType.end(), entry.ValueType.begin(), Upper);
    // A match is assigned over in place, so a pointer got earlier from Find shows the new value.
    auto existing = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const TLResource& e) { return SameText(e.Name, name); });
    if (existing != m_entries.end())
        *existing = std::move(entry);
    else
        m_entries.push_back(std::move(entry));
}

void TLResourceList::Add(std::string_view name, std::string_view valueType,
                         std::initializer_list<std::string_view> values)
{
    Add(name, valueType, std::span(values.begin(), values.size()));
}

const TLResource* TLResourceList::Find(std::string_view name) const
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const TLResource& e) { return SameText(e.Name, name); });
    return it != m_entries.end() ? &*it : nullptr;
}

TLResourceList& Resources()
{
    static TLResourceList list;
    return list;
}
