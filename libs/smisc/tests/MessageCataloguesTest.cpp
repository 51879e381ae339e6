/*
 * Checks the localized message catalogues of four libraries against tables kept here. Each
 * catalogue's registerMessages must put exactly the listed keys into every language, and every
 * translation must carry the English text's placeholders in the same order. The test also pins the
 * given English texts, checks that a second registration adds nothing, and formats the
 * system-password scheme with a platform name in each locale. kKeyGroups is the one source of
 * expected keys: expectedKeys expands it by prefix, and the counts in kCatalogues guard that
 * expansion. Every test calls registerMessages itself, so none depends on the order the tests run
 * in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libs/score/ScoreMessages.h"
#include "libs/smisc/SmiscMessages.h"
#include "qocore/base/loc/Format.h"
#include "qocore/base/loc/LocaleSetter.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/plat/Mutex.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/libs/rfb/RfbMessages.h"
#include "qocore/libs/svr/SvrMessages.h"

namespace {

// These are table names. The last test selects Portuguese through the locale "pt_BR", while the
// table is named "pt".
constexpr const char* kLanguages[] = {"de", "es", "fr", "en", "pt"};

struct Catalogue {
  const char* prefix;
  void (*registerMessages)();
  // The expected number of keys after expanding kKeyGroups for the prefix. Adding or dropping a
  // member without updating this count fails the first test.
  size_t keys;
};
const Catalogue kCatalogues[] = {
    {"smisc_", smisc::registerMessages, 186},
    {"score_", score::registerMessages, 12},
    {"svr_", svr::registerMessages, 99},
    {"rfb_", rfb::registerMessages, 14},
};

// The keys of the four catalogues, grouped by their first two words: each
// group's members are the rest of the key, separated by blanks.
struct KeyGroup {
  // Ends in '_', so prefix plus member is the whole key.
  const char* prefix;
  // Words separated by blanks, each naming one key under the prefix.
  const char* members;
};
// clang-format off
const KeyGroup kKeyGroups[] = {
    {"smisc_addclient_", "usage_connect usage_iconnect"},
    {"smisc_addclientdialog_", "client connect param_disablemenu title"},
    {"smisc_allow_", "dynamic_resolution_param"},
    {"smisc_bindtoaddress_", "param_iplistenaddresses"},
    {"smisc_capturebroken_", "desc_tx desc_win sol_tx sol_win title"},
    {"smisc_cmdlineconfigfile_", "usage"},
    {"smisc_conntransferout_", "failed timeout"},
    {"smisc_corestatus_",
     "connnotify_timmeout connnotifyalways connnotifystyle disable_close disable_options disable_trayicon "
     "quitonclose"},
    {"smisc_ctrlcomms_",
     "disconnect_usage getconfig_usage getconnections_usage setconfig_usage showstatus_usage stop_usage "
     "stop_usage_winextra"},
    {"smisc_desc_", "enableaudio"},
    {"smisc_firewall_", "event_blocked_desc event_blocked_sol event_blocked_title"},
    {"smisc_geometry_", "usage"},
    {"smisc_instancecontrol_", "existing_found usage"},
    {"smisc_iplisten_",
     "event_ip_addr_desc event_ip_addr_sol event_ip_addr_title event_ip_parse_err_desc "
     "event_ip_parse_err_sol event_ip_parse_err_title event_rfb_err_desc event_rfb_err_inuse_desc "
     "event_rfb_err_inuse_sol event_rfb_err_inuse_title event_rfb_err_sol event_rfb_err_title "
     "param_acceptrfb param_localhostonly param_protocols param_rfbport"},
    {"smisc_mirrordriver_",
     "event_disabled_desc event_disabled_sol event_disabled_title event_exception_desc event_exception_sol "
     "event_exception_title event_reboot_desc event_reboot_sol event_reboot_title event_session_desc "
     "event_session_sol event_session_title event_unavailable_desc event_unavailable_sol "
     "event_unavailable_title"},
    {"smisc_needs_", "admin_after_runas"},
    {"smisc_noconsole_", "usage"},
    {"smisc_permissionscontrol_", "param_permissions"},
    {"smisc_permissionssystemauth_",
     "add_btn add_btn_tip dialog_name dialog_title dialog_type dialog_type_group dialog_type_user "
     "remove_btn remove_btn_tip"},
    {"smisc_permsyarlauth_",
     "add_btn add_btn_tip help_user invalid_nousers password_btn password_btn_tip password_removal "
     "remove_btn remove_btn_tip user_admin user_standard user_viewonly"},
    {"smisc_powersettings_",
     "on_battery_event_desc on_battery_event_sol on_battery_event_title param_powerwarn sleep_event_desc "
     "sleep_event_sol sleep_event_title"},
    {"smisc_privacymode_", "screenblanker_permission_desc"},
    {"smisc_queryconnect_",
     "action_accept action_reject action_viewonly already consequence failed header param_disableatlock "
     "param_message param_queryconnect param_queryifloggedon param_queryofferviewonly param_timeout "
     "param_timeoutrights prompt_admin_marked_up prompt_anon_marked_up prompt_guest_marked_up "
     "prompt_inputonly_marked_up prompt_name_marked_up_fmt prompt_viewonly_marked_up text_accepted "
     "text_rejected title"},
    {"smisc_rootsecurity_", "param_rootsecurity"},
    {"smisc_rsakey_", "event_no_signature_desc event_no_signature_sol event_no_signature_title generating"},
    {"smisc_rsakeyfile_", "param_privatekeyfile"},
    {"smisc_rsakeygenerate_", "usage"},
    {"smisc_securitysystemauth_", "event_log_desc event_log_sol_full event_log_sol_unconnectable event_log_title"},
    {"smisc_securityyarlauth_", "event_no_password_desc event_no_password_sol event_no_password_title"},
    {"smisc_serverapp_",
     "logged_out param_stopusermodeonswitchout param_systemsleepbehavior system_suspended user_switch"},
    {"smisc_service_",
     "desc not_automatic not_directly param_autologonoverride usage_start usage_status usage_unregister"},
    {"smisc_showstatus_", "usage"},
    {"smisc_smoduleguestlogin_", "param_enablemenu"},
    {"smisc_suimoduleaddclient_", "mi_connect"},
    {"smisc_suimoduledisconnectclient_", "mi_disconnect param_disconnectaction_mac param_disconnectaction_win"},
    {"smisc_suimoduleguestlogin_", "mi_guest"},
    {"smisc_suimodulesecurityyarlauth_", "optsec_html_fmt"},
    {"smisc_suimodulesystemauth_",
     "canon_dname desktop_owner interactive optsec server_owner unknown_group unknown_user"},
    {"smisc_systemnotifier_", "event_desc event_sol event_title servicemode_name usermode_name"},
    {"smisc_uiiplisten_", "enable_one enable_two port port_tip"},
    {"smisc_upv_", "event_no_auth_desc event_no_auth_sol event_no_auth_title"},
    {"smisc_yarlauthuserdlg_",
     "confirm_password enter_password info_notmatch info_password info_too_short legacy_chk legacy_toolong "
     "title_add title_edit user"},
    {"score_connectioninfo_", "adminuser anonymoususer guestuser inputonlyuser standarduser viewonlyuser"},
    {"score_mode_", "service user virtual"},
    {"score_param_", "desktopname"},
    {"score_sfeature_", "need_admin runinstead"},
    {"svr_capture_", "fail_msg"},
    {"svr_param_",
     "accept_cuttext accept_keyevents accept_pointerevents alwaysshowcursor comparefb followrdp "
     "guestauth_perms guestauth_pwd hide_osk ipclientaddresses mac_capturemethod mac_keyeventmethod "
     "monitor_mac pollcursortime pollinterval randr remapkeys sclipboardx11_polltime "
     "sclipboardx11_sendprimary sconn_alwaysshared sconn_authtimeout sconn_conntimeout "
     "sconn_disconnectclients sconn_idletimeout sconn_nevershared sconn_serverpreferredencoding "
     "sdesktopx11_capturemethod sdisplay_blankscreen sdisplay_blankscreencustom "
     "sdisplay_blankscreendetails sdisplay_blankscreenimagepath sdisplay_disable_effects "
     "sdisplay_disablelocalinputs sdisplay_displaydevice sdisplay_remove_pattern sdisplay_remove_wallpaper "
     "send_cuttext simulatesas ssecurityfactory_auth ssecurityfactory_enc ssecurityfactory_revsectypes "
     "ssecurityfactory_sectypes usecaptureblt win_sdisplay_capturemethod win_skeyboard_deadkeyaware "
     "yarlauth_pwd yarlauth_pwd_admin yarlauth_pwd_inputonly yarlauth_pwd_viewonly"},
    {"svr_sauthentication_",
     "cloud_sso custom desc_cloud_sso desc_interactivesystem desc_none desc_public_key desc_single_sign_on "
     "desc_system_duo desc_system_password desc_system_radius desc_system_securid desc_unset "
     "desc_yarl_password duo interactivesystem none public_key radius securid single_sign_on "
     "system_password unset yarl_password"},
    {"svr_sconn_",
     "close_auth_timeout close_conn_timeout close_idle_timeout non_shared queryconnect_reject "
     "queryconnect_timeout server_in_use"},
    {"svr_sdisplay_", "wake_display_reason"},
    {"svr_sencryption_",
     "always_maximum always_maximum_display always_off always_on always_on_display custom_display "
     "prefer_off prefer_on"},
    {"svr_server_", "app_name_r exit shutdown stopped userinitiated_close"},
    {"svr_tcchelper_", "checking_html skip skip_warning title"},
    {"svr_winsdisplay_", "session_switch"},
    {"rfb_cconnection_", "reading_ver_failed"},
    {"rfb_connection_", "no_keep_alive_response"},
    {"rfb_cprotov4down_", "ard_incompatible_version nomatchingsectypes"},
    {"rfb_cprotov5_", "no_ciphers"},
    {"rfb_param_", "alter_shift_with_mods protocolversion"},
    {"rfb_security_", "128_AES 256_AES no_encryption"},
    {"rfb_sprotov4down_", "no_3_3_sec_type no_sec_types psk_peerversion"},
    {"rfb_sprotov5_", "nomatchingciphersuites"},
};

// The English texts the server's components and the setup program show.
const std::pair<const char*, const char*> kEnglishTexts[] = {
    {"rfb_security_128_AES", "128-bit AES encryption"},
    {"rfb_security_256_AES", "256-bit AES encryption"},
    {"rfb_security_no_encryption", "no encryption"},
    {"score_connectioninfo_adminuser", "Administrative user"},
    {"score_connectioninfo_anonymoususer", "Anonymous user"},
    {"score_connectioninfo_guestuser", "Yarl guest user"},
    {"score_connectioninfo_inputonlyuser", "Input-only user"},
    {"score_connectioninfo_standarduser", "Standard user"},
    {"score_connectioninfo_viewonlyuser", "View-only user"},
    {"score_mode_service", "Service Mode"},
    {"score_mode_user", "User Mode"},
    {"score_mode_virtual", "Virtual Mode"},
    {"smisc_yarlauthuserdlg_info_too_short", "The password must have a minimum of 6 characters."},
    {"svr_param_ssecurityfactory_auth",
     "The authentication scheme(s) to offer for incoming connections (SingleSignOn | SystemAuth | YarlAuth"
     " | Certificate | Radius | InteractiveSystemAuth | Duo | CloudSso), or None to turn off password "
     "protection (direct connections only, and not recommended)."},
    {"svr_param_ssecurityfactory_enc",
     "The level of encryption to offer for incoming connections (AlwaysMaximum | AlwaysOn | PreferOn | "
     "PreferOff), or AlwaysOff to turn off encryption (direct connections only, and not recommended)."},
    {"svr_param_ssecurityfactory_revsectypes",
     "The legacy security scheme(s) to offer for reverse connections, or \"<auto>\" to determine using the"
     " Encryption parameter."},
    {"svr_param_ssecurityfactory_sectypes",
     "The legacy security scheme(s) to offer for incoming RFB protocol version 3 or 4 connections, or "
     "\"<auto>\" to determine using the Encryption and Authentication parameters."},
    {"svr_param_yarlauth_pwd",
     "Binary encoding of the password that a connecting user must supply when using Yarl Password "
     "authentication."},
    {"svr_sauthentication_cloud_sso", "Single Sign-On (IdP via Corvane services)"},
    {"svr_sauthentication_custom", "Custom"},
    {"svr_sauthentication_desc_cloud_sso",
     "Connecting users should be transparently authenticated using their single sign-on credentials via "
     "Corvane services. Access is controlled by group membership."},
    {"svr_sauthentication_desc_interactivesystem",
     "When prompted, connecting users should enter their %1$S user name followed by any additional "
     "requested system credentials."},
    {"svr_sauthentication_desc_none", "Corvane Server is not password-protected. This is NOT recommended."},
    {"svr_sauthentication_desc_public_key",
     "Connecting users should be transparently authenticated by a certificate they own, either on a "
     "smartcard or in a store on the connecting device."},
    {"svr_sauthentication_desc_single_sign_on",
     "Connecting users should be automatically authenticated by secure network services."},
    {"svr_sauthentication_desc_system_duo",
     "When prompted, connecting users should enter their %1$S user name and password, then authenticate "
     "using their Duo device."},
    {"svr_sauthentication_desc_system_password",
     "When prompted, connecting users should enter their %1$S user name and password."},
    {"svr_sauthentication_desc_system_radius",
     "When prompted, connecting users should enter their %1$S user name and password, then authenticate to"
     " a RADIUS server."},
    {"svr_sauthentication_desc_system_securid",
     "When prompted, connecting users should enter their %1$S user name and password, then authenticate "
     "using their RSA SecurID® token."},
    {"svr_sauthentication_desc_unset", "Authentication is not configured."},
    {"svr_sauthentication_desc_yarl_password", "When prompted, connecting users should enter the Yarl password."},
    {"svr_sauthentication_duo", "Duo authentication"},
    {"svr_sauthentication_interactivesystem", "Interactive %1$S authentication"},
    {"svr_sauthentication_none", "None"},
    {"svr_sauthentication_public_key", "Smartcard/certificate store"},
    {"svr_sauthentication_radius", "RADIUS authentication"},
    {"svr_sauthentication_securid", "RSA SecurID® authentication"},
    {"svr_sauthentication_single_sign_on", "Single Sign-On (SSPI/GSSAPI)"},
    {"svr_sauthentication_system_password", "%1$S password"},
    {"svr_sauthentication_unset", "Not configured"},
    {"svr_sauthentication_yarl_password", "Yarl Device Password"},
    {"svr_sencryption_always_maximum", "Always maximum"},
    {"svr_sencryption_always_maximum_display", "Always maximum (256-bit AES)"},
    {"svr_sencryption_always_off", "Always off"},
    {"svr_sencryption_always_on", "Always on"},
    {"svr_sencryption_always_on_display", "Always on (at least 128-bit AES)"},
    {"svr_sencryption_custom_display", "Custom"},
    {"svr_sencryption_prefer_off", "Prefer off"},
    {"svr_sencryption_prefer_on", "Prefer on"},
};
// clang-format on

// The keys of the table that begin with the prefix, sorted.
std::vector<std::string> expectedKeys(const char* prefix) {
  std::vector<std::string> keys;
  for (const KeyGroup& group : kKeyGroups) {
    // Compares only strlen(prefix) characters, so "score_" selects "score_mode_", "score_param_"
    // and every other group that begins with it.
    if (std::strncmp(group.prefix, prefix, std::strlen(prefix)) != 0) continue;
    std::istringstream members(group.members);
    // Splits on whitespace. For example "score_mode_" with "service user virtual" yields
    // score_mode_service, score_mode_user and score_mode_virtual.
    for (std::string member; members >> member;) keys.push_back(group.prefix + member);
  }
  // Sorted so the result can be compared directly with keysIn.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The keys of a language's table that begin with the prefix, sorted.
std::vector<std::string> keysIn(const char* language, const char* prefix) {
  std::vector<std::string> keys;
  // The table is a std::map, as its node_type in a later test shows, so its keys come out already
  // sorted.
  const auto* table = loc::Localize::instance().table(language);
  // A missing language gives an empty list, so the comparison fails with a readable message.
  if (!table) return keys;
  for (const auto& entry : *table)
    if (entry.first.rfind(prefix, 0) == 0) keys.push_back(entry.first);
  return keys;
}

// The placeholders of a text in order ("%%" left out); a '%' that starts
// none is listed as "bad".
std::vector<std::string> placeholders(const std::string& text) {
  std::vector<std::string> found;
  for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i)) {
    // "%%" is a literal percent sign: both characters are skipped and nothing is listed.
    if (i + 1 < text.size() && text[i + 1] == '%') {
      i += 2;
      continue;
    }
    // Skips flags, width, precision, digits and '$'. For "%1$S" the search stops at 'S', three
    // characters on.
    size_t end = text.find_first_not_of("+.0123456789$", i + 1);
    // Only S, D and X end a placeholder. A '%' followed by any other character, or one at the end
    // of the text, is listed as "bad".
    if (end == std::string::npos || std::strchr("SDX", text[end]) == nullptr) {
      found.push_back("bad");
      i += 1;
      continue;
    }
    // The whole placeholder, e.g. "%1$S", is kept, so position and type must both match across
    // languages.
    found.push_back(text.substr(i, end + 1 - i));
    // Continues after the placeholder, so its characters are never scanned again.
    i = end + 1;
  }
  return found;
}

TEST(MessageCataloguesTest, EveryLanguageHoldsExactlyTheCataloguesKeys) {
  for (const Catalogue& catalogue : kCatalogues) {
    SCOPED_TRACE(catalogue.prefix);
    // Registers before reading the tables, so the result does not depend on which test ran first.
    catalogue.registerMessages();
    const std::vector<std::string> expected = expectedKeys(catalogue.prefix);
    ASSERT_EQ(expected.size(), catalogue.keys);
    // Every language, English included, must hold exactly the expanded keys.
    for (const char* language : kLanguages) EXPECT_EQ(keysIn(language, catalogue.prefix), expected) << language;
  }
}

TEST(MessageCataloguesTest, EveryKeyHasATextInEveryLanguageWithTheSamePlaceholders) {
  loc::Localize& localize = loc::Localize::instance();
  for (const Catalogue& catalogue : kCatalogues) {
    SCOPED_TRACE(catalogue.prefix);
    catalogue.registerMessages();
    const auto* english = localize.table("en");
    ASSERT_NE(english, nullptr);
    // English drives the comparison: the other four languages must have each English key, with a
    // non-empty text and the same placeholder sequence.
    for (const auto& [key, translation] : *english) {
      if (key.rfind(catalogue.prefix, 0) != 0) continue;
      const std::string en = translation.text.c_str();
      const std::vector<std::string> expected = placeholders(en);
      // The English text itself must contain no stray '%'.
      EXPECT_EQ(std::count(expected.begin(), expected.end(), "bad"), 0) << key << ": " << en;
      for (const char* language : {"de", "es", "fr", "pt"}) {
        const auto* table = localize.table(language);
        ASSERT_NE(table, nullptr) << language;
        auto text = table->find(key);
        ASSERT_NE(text, table->end()) << language << " has no " << key;
        const std::string translated = text->second.text.c_str();
        EXPECT_FALSE(translated.empty()) << language << " " << key;
        EXPECT_EQ(placeholders(translated), expected) << language << " " << key << ": " << translated;
      }
    }
  }
}

TEST(MessageCataloguesTest, TheGivenEnglishTextsAreTheCataloguesOwn) {
  for (const Catalogue& catalogue : kCatalogues) catalogue.registerMessages();
  const auto* english = loc::Localize::instance().table("en");
  ASSERT_NE(english, nullptr);
  // Pins the length of kEnglishTexts, so a row dropped from it is noticed.
  EXPECT_EQ(std::size(kEnglishTexts), 49u);
  for (const auto& [key, text] : kEnglishTexts) {
    auto found = english->find(key);
    ASSERT_NE(found, english->end()) << key;
    // The stored text, before any formatted use could expand it.
    EXPECT_STREQ(found->second.text.c_str(), text) << key;
  }
}

TEST(MessageCataloguesTest, ALaterRegistrationAddsNothing) {
  // The store keeps the first text of a key whatever is added later, so
  // only a key taken out of it shows whether a registration added rows:
  // taken out of every language, it stays out through a later call.  The
  // entries are put back as they were (the same nodes, so that the texts
  // handed out stay where they are).
  loc::Localize& localize = loc::Localize::instance();
  for (const Catalogue& catalogue : kCatalogues) {
    SCOPED_TRACE(catalogue.prefix);
    catalogue.registerMessages();
    const std::vector<std::string> keys = expectedKeys(catalogue.prefix);
    ASSERT_FALSE(keys.empty());
    const std::string& key = keys.front();
    // Held from extraction until the put-back: putBack is declared after the lock, so it is
    // destroyed first and runs while the lock is still held.
    plat::MutexLock lock(loc::locLock());
    std::map<std::string, std::map<std::string, loc::Translation>::node_type> taken;
    // Runs on every exit, including an ASSERT return. std::map::insert with a node does nothing
    // when the key is present, so any copy is erased first.
    plat::ScopeExit putBack([&] {
      for (auto& [language, node] : taken) {
        auto* table = localize.table(language);
        table->erase(key);
        table->insert(std::move(node));
      }
    });
    for (const char* language : kLanguages) {
      auto* table = localize.table(language);
      ASSERT_NE(table, nullptr) << language;
      // extract returns an empty node when the key is absent, which the next assertion reports.
      auto node = table->extract(key);
      ASSERT_FALSE(node.empty()) << language << " has no " << key;
      taken.emplace(language, std::move(node));
    }
    // A second registration; a key it re-added would show up as a count of one.
    catalogue.registerMessages();
    for (const char* language : kLanguages)
      EXPECT_EQ(localize.table(language)->count(key), 0u) << language << " " << key;
  }
}

TEST(MessageCataloguesTest, TheSystemPasswordSchemeNamesThePlatformInEveryLanguage) {
  svr::registerMessages();
  struct Case {
    const char* locale;
    const char* name;
    const char* description;
  };
  const Case cases[] = {
      {"de", "Mac-Kennwort",
       "Sich verbindende Benutzer geben bei Aufforderung ihren Mac-Benutzernamen und ihr Kennwort ein."},
      {"en", "Mac password", "When prompted, connecting users should enter their Mac user name and password."},
      {"es", "Contraseña de Mac",
       "Cuando se les solicite, los usuarios que se conectan deben introducir su nombre de usuario y contraseña de "
       "Mac."},
      {"fr", "Mot de passe Mac",
       "Lorsque cela leur est demandé, les utilisateurs qui se connectent doivent saisir leur nom d'utilisateur et "
       "leur mot de passe Mac."},
      {"pt_BR", "Senha do Mac",
       "Quando solicitado, os usuários que se conectam devem digitar o nome de usuário e a senha do Mac."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    loc::LocaleSetter setter(c.locale);
    loc::ArgList platform;
    // The only argument, which fills the %1$S in both texts.
    platform.str("Mac");
    // formatNew substitutes the argument into the text looked up for the locale set above, giving
    // the scheme name and its description in that language.
    EXPECT_STREQ(loc::formatNew(loc::lookup("svr_sauthentication_system_password", true), platform.first()).get(),
                 c.name);
    EXPECT_STREQ(loc::formatNew(loc::lookup("svr_sauthentication_desc_system_password", true), platform.first()).get(),
                 c.description);
  }
}

}  // namespace
