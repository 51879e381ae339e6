/*
 * Checks that a link opened through a BrowserLinks object, reached by its LinkCallback interface,
 * goes to the launch service's opener, here a recording test opener.
 */
#include <gtest/gtest.h>

#include "platform/launchsvc/LaunchServices.h"
#include "qocore/uilibs/mui/BrowserLinks.h"
#include "testing/DesktopFixtures.h"

namespace mui {
namespace {

TEST(BrowserLinksTest, ALinkOpensInTheDesktopsBrowser) {
  yarl_test::RecordingOpener opener;
  launchsvc::setOpener(opener.path());
  BrowserLinks links;
  plat::Markup::LinkCallback& receiver = links;
  receiver.openLink("http://h/doc");
  EXPECT_EQ(opener.wait(), "1\nhttp://h/doc\n");
  launchsvc::setOpener(nullptr);
}

}  // namespace
}  // namespace mui
