// The library's side of the node type identifiers: the table of class identifiers lives on the
// library allocators and goes when the library closes.
#pragma once

namespace ZELM::Common::Parser::Formula {

// Frees the table of class identifiers; every module's cached identifier is asked for again.
void releaseMathValueClassIDs();

} // namespace ZELM::Common::Parser::Formula
