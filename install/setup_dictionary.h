// The setup dictionary: a list of typed name/value entries on the maker's
// API server that steers installers without shipping new ones. The
// installer reads one entry from it, which decides whether the agreement
// option starts ticked for its product id (InstallState::autoAgree).
//
// Asked once per run on the UI thread while the wizard window initialises;
// every failure is silent and leaves autoAgree as it was.

#ifndef INSTALL_SETUP_DICTIONARY_H_
#define INSTALL_SETUP_DICTIONARY_H_

#include <string>

#include "install/install_state.h"

namespace korvel {

class Cancellation;

// The dictionary's address in the environment state.testEnvironment
// selects: the API server followed by the dictionary path.
std::string setupDictionaryUrl(bool testEnvironment);

// POSTs "{}" to the dictionary of the environment, with the JSON content
// type and the signature of the fixed version and application name under
// the environment's dictionary key, and hands a completed answer (whatever
// its status) to parseSetupDictionary. A failed transfer changes nothing.
// Blocks for at most the client's 10-second limit.
// `cancel` (may be null): the run's stop, which cuts the request short
// (the defaults stand).
void fetchSetupDictionary(InstallState& state,
                          const Cancellation* cancel = nullptr);

// Reads a dictionary document: when "code" is 200 and "data" is an array,
// the first entry of type "setupconfig" and name "autoAgreeProtocol" is
// looked at, and autoAgree becomes true when its value holds
// state.productId in double quotes. Scanning stops at that entry. A body
// that is not JSON or does not have this shape (a code that is not a
// number, an entry that is not an object, a number where a text belongs)
// changes nothing; autoAgree is never set back to false.
void parseSetupDictionary(InstallState& state, const std::string& body);

}  // namespace korvel

#endif  // INSTALL_SETUP_DICTIONARY_H_
