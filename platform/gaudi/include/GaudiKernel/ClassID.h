// CLID: the class identifier a data object answers from clID(), by which the
// data store and its converters tell one kind of object from another.
#pragma once

#include <cstdint>

using CLID = std::uint32_t;
