#pragma once
// mui::BrowserLinks: the toolkit's receiver of activated links that opens
// each in the desktop's browser (os::openUrl), the outcome only logged.
// Texts whose owner tells the person of an open that failed have a
// receiver of their own that asks for the outcome (the wizard's pages,
// libs/qoSetup/Page.h).

#include "qocore/base/plat/Markup.h"

namespace mui {

class BrowserLinks : public plat::Markup::LinkCallback {
 public:
  void openLink(const char* link) override;
};

}  // namespace mui
