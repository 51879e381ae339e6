/*
 * Forwards to plat::utf8MakeUsable, which does the cleaning in place.
 */
#include "platform/appkit/InputText.h"

#include "qocore/base/plat/Utf8.h"

namespace appkit {

void replaceUnusableText(std::string& text) { plat::utf8MakeUsable(text); }

}  // namespace appkit
