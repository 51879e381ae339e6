#include "qocore/uilibs/mui/mac/MuiMac.h"

#include "qocore/base/plat/Colors.h"

namespace mui {

MuiMac::MuiMac() {
  // The toolkit's metrics are layout units, as every other length of the
  // pages: n units are n x ppmm / 8 points (ppmm is 4 by default, so a
  // raw 38 is 19 points), the backing scale of the screen on top.
  setDisplayScales({plat::ppmm.getValue()});
  Metrics table = rawMetrics();
  table[kLayoutSpacing] = 20;
  table[kDialogMargin] = 32;
  table[kFrameMargin] = 24;
  table[kSpacerSize] = 38;
  setMetrics(table);
}

MuiMac::~MuiMac() = default;

}  // namespace mui
