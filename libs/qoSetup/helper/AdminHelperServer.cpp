#include <strings.h>

#include <map>
#include <utility>
#include <vector>

#include "libs/hostedremoteaccess/CredentialsFile.h"
#include "libs/qoSetup/helper/AdminHelper.h"
#include "libs/qoSetup/helper/AdminHelperMessages.h"
#include "libs/qoSetup/helper/AdminHelperParts.h"
#include "libs/qoSetup/helper/SettingChecks.h"
#include "libs/smisc/CtrlCommsClientHelper.h"
#include "qocore/base/os/unix/NamedPipeListener.h"
#include "qocore/base/os/unix/UnixIo.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/SecretText.h"
#include "qocore/base/plat/Strings.h"
#include "qocore/base/qoutil/ConfigStore.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/InStream.h"

// The installed server as the helper serves it: the capability features of
// its cloud credentials ("GetCapsFeatures") and its settings
// ("SvrSettings"), written into its settings file, after which the running
// server is told to reload them.

namespace qoSetup {

namespace {

using namespace admin_protocol;
using admin_helper::helperLog;
using admin_helper::kServerProgram;

// The control channel's folder key: the server the wizard installs runs as
// a service.
constexpr const char kServiceKey[] = "yarlservice";

// Tells the running server to reread its settings.  There may be none (it
// reads the file when it starts), or not the one expected: either way the
// settings are written, and nothing is reported.
void reloadServer() noexcept {
  try {
    plat::CharArray path = os::makeUniqueName("CtrlComms", kServiceKey, kServerProgram, 0, -1);
    smisc::CtrlCommsClientHelper client(path.get(), os::parseUid("0"));
    client.reload();
  } catch (const plat::Exception&) {
    // Ignored, as the comment above says.
  }
}

}  // namespace

void AdminHelper::getCapsFeatures() {
  hostedremoteaccess::SCredentialsData creds;
  plat::Exception error;
  try {
    hostedremoteaccess::CredentialsFile file(&hostedremoteaccess::getProgramStore(kServerProgram), false);
    hosted::BedRef value = file.load();
    if (!value) throw plat::Exception("Server is not cloud joined");
    creds = hostedremoteaccess::SCredentialsData(*value);
  } catch (const plat::Exception& e) {
    helperLog().debug("Unable to read credentials: %s", plat::FormattedText(e).text);
    error = e;
  }
  const plat::StringSet& features = creds.team.capsFeatures;
  // The count is 16 bits wide: a longer list is cut, and the count says
  // what follows.
  uint32_t count = static_cast<uint32_t>(features.size());
  if (count > kMaxFeatures) {
    helperLog().error("%u capability features, sending the first %u", count, kMaxFeatures);
    count = kMaxFeatures;
  }
  GetCapsFeaturesResult result{ErrorPair::of(error), {}};
  result.features.reserve(count);
  auto it = features.begin();
  for (uint32_t i = 0; i < count; ++i, ++it) result.features.push_back(*it);
  send(ipc_, result);
}

void AdminHelper::svrSettings(rdr::InStream& in) {
  // One entry per name in any case (the first spelling stays); a later
  // value replaces an earlier one.  The values may hold a password.
  std::map<plat::CharArray, plat::SecretText, plat::CaseLess> settings;
  SvrSettings request;
  rdr::readOrFail([&] { request = SvrSettings::read(in); },
                  [&](const plat::Exception& e) {
                    sendSvrSettingsResult(e);
                    throw;
                  });
  const bool nulInName = request.nulInName;
  const bool nulInValue = request.nulInValue;
  for (SvrSettings::Setting& setting : request.settings) {
    auto it = settings.find(setting.name);
    if (it == settings.end()) {
      settings.emplace(std::move(setting.name), std::move(setting.value));
    } else {
      it->second = std::move(setting.value);
    }
  }
  // Nothing is written when the file would not say what was sent.
  bool goodNames = !nulInName;
  for (const auto& [name, value] : settings) goodNames = goodNames && admin_helper::isGoodSettingName(name.c_str());
  if (!goodNames || nulInValue) {
    const plat::Exception bad(goodNames ? "Bad setting value" : "Bad setting name");
    sendSvrSettingsResult(bad);
    throw bad;
  }
  for (const auto& [name, value] : settings) {
    // The line goes to the wizard's log: no password in it.
    const bool secret = strcasecmp(name.c_str(), "Password") == 0;
    helperLog().debug("Set '%s'='%s'", name.c_str(), secret ? "<redacted>" : value.c_str());
  }

  plat::Exception error;
  try {
    plat::CharArray file = qoutil::joinPath(kServerProgram);
    if (!file) throw plat::Exception("No user configuration directory");
    // Each entry in the map's order, as one update of the file would set
    // it, with one read and one rewrite of the file for the whole request.
    std::vector<plat::ConfigChange> changes;
    changes.reserve(settings.size());
    for (const auto& [name, value] : settings) changes.push_back({name.c_str(), value.c_str()});
    qoutil::setParameters(file.get(), changes);
  } catch (const plat::Exception& e) {
    helperLog().error("Failed to apply changes: %s", plat::FormattedText(e).text);
    error = e;
  }
  reloadServer();
  sendSvrSettingsResult(error);
}

void AdminHelper::sendSvrSettingsResult(const plat::Exception& error) {
  send(ipc_, SvrSettingsResult{ErrorPair::of(error)});
}

}  // namespace qoSetup
