#pragma once
// Attribute tables of rtnetlink messages (libmnl): the attributes of a message, or of a nest,
// by type; a type met twice keeps its last attribute, a type past the table is left out.
#include <libmnl/libmnl.h>

#include <array>
#include <cstddef>

namespace vesk::platform {

template <std::size_t N>
using AttrTable = std::array<const nlattr*, N>;

template <std::size_t N>
int collectAttr(const nlattr* attr, void* data) {
  auto& table = *static_cast<AttrTable<N>*>(data);
  const auto type = mnl_attr_get_type(attr);
  if (type < N) table[type] = attr;
  return MNL_CB_OK;
}

// The attributes after the message's family header of headerLen bytes.
template <std::size_t N>
AttrTable<N> parseAttrs(const nlmsghdr* h, std::size_t headerLen) {
  AttrTable<N> table{};
  mnl_attr_parse(h, static_cast<unsigned>(headerLen), collectAttr<N>, &table);
  return table;
}

template <std::size_t N>
AttrTable<N> parseNested(const nlattr* attr) {
  AttrTable<N> table{};
  mnl_attr_parse_nested(attr, collectAttr<N>, &table);
  return table;
}

}  // namespace vesk::platform
