/*
 * Opens each activated link with os::openUrl and ignores the result.
 */
#include "qocore/uilibs/mui/BrowserLinks.h"

#include "qocore/base/os/mac/OpenUrl.h"

namespace mui {

void BrowserLinks::openLink(const char* link) { (void)os::openUrl(link); }

}  // namespace mui
