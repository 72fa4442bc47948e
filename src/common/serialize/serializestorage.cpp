/*
 * Turns an item type into a readable name by table lookup, with a fallback for values outside the
 * table.
 */
#include "common/serialize/serializestorage.h"

namespace ZELM::Common::Serialize {

namespace {

// Indexed by distance from ITEMTYPE_BOOL, so the order must follow the enumeration: "uint08"
// answers for ITEMTYPE_BOOL + 1.
const char* const ITEM_TYPE_NAMES[] = {"bool",    "uint08",  "int08",   "uint16",      "int16",
                                       "uint32",  "int32",   "uint64",  "int64",       "float32",
                                       "float64", "BString", "WString", "Class enter", "Class exit"};

} // namespace

SerializeStorage::Position::~Position() = default;

SerializeStorage::~SerializeStorage() = default;

const char* SerializeStorage::getItemTypeName(ItemType type)
{
    if (type >= ITEMTYPE_BOOL && type <= ITEMTYPE_CLASSEXIT)
        return ITEM_TYPE_NAMES[type - ITEMTYPE_BOOL];
    return "unknown";
}

} // namespace ZELM::Common::Serialize
