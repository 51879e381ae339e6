#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libs/hosted/BootstrapCache.h"
#include "libs/hosted/HostedEndpoint.h"
#include "libs/hosted/VendorConfig.h"
#include "libs/hosted/tests/BootstrapTestUtil.h"
#include "qocore/base/os/PersistentStore.h"
#include "qocore/base/plat/SecretText.h"
#include "testing/FileFixtures.h"

namespace {

plat::Buffer package(std::vector<std::pair<std::string, std::string>> extra = {}) {
  return yarl_test::vendorPackage({yarl_test::testPkiFile("root.pem")},
                                  yarl_test::unsignedBootstrap(yarl_test::signedData("")), std::move(extra));
}

TEST(HostedEndpointTest, ClientCredentialsNeedBothSections) {
  plat::Buffer half = package({{"client.certificate", "cert"}});
  hosted::HostedEndpoint withoutKey(nullptr, half.count(), half.data(), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(withoutKey.clientCert().count(), 0);
  EXPECT_TRUE(withoutKey.clientKey().isNull());

  plat::Buffer both = package({{"client.certificate", "cert"}, {"client.key", "key!"}});
  hosted::HostedEndpoint withKey(nullptr, both.count(), both.data(), nullptr, nullptr, nullptr, "business");
  EXPECT_EQ(withKey.clientCert().count(), 4);
  EXPECT_STREQ(withKey.clientKey().c_str(), "key!");
  EXPECT_STREQ(withKey.businessId(), "business");
}

// Every text a plat::SecretText let go: its length, and " unwiped" when a
// byte of it was still set.
std::vector<std::string> released;

void recordRelease(const char* wiped, size_t length) {
  const bool zero = std::all_of(wiped, wiped + length, [](char c) { return c == '\0'; });
  released.push_back(std::to_string(length) + (zero ? "" : " unwiped"));
}

TEST(HostedEndpointTest, TheCredentialsAndTheClientKeyAreWipedWhenAnEndpointGoes) {
  const std::string password = "password-0123";
  const std::string token = "token-0123456789abcdef";
  const std::string key = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n";
  plat::Buffer bytes = package({{"client.certificate", "cert"}, {"client.key", key}});
  auto endpoint = std::make_unique<hosted::HostedEndpoint>(nullptr, bytes.count(), bytes.data(), nullptr,
                                                           password.c_str(), token.c_str(), nullptr);
  auto copy = std::make_unique<hosted::HostedEndpoint>(*endpoint);
  released.clear();
  plat::secret_text_hooks::setRelease(&recordRelease);
  endpoint.reset();
  copy.reset();
  plat::secret_text_hooks::setRelease(nullptr);
  std::sort(released.begin(), released.end());
  std::vector<std::string> expected;
  for (const std::string* secret : {&password, &token, &key, &password, &token, &key})
    expected.push_back(std::to_string(secret->size()));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(released, expected);
}

TEST(HostedEndpointTest, BusinessIdentifiersAreRandomUuidsKeptForLife) {
  plat::Buffer bytes = package();
  yarl_test::TempDir dir;
  std::string path = dir.write(
      "CloudConfig.pkg", std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.count())));
  hosted::HostedEndpoint a(nullptr, path.c_str(), nullptr, nullptr, nullptr, nullptr);
  hosted::HostedEndpoint b(nullptr, bytes.count(), bytes.data(), nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(std::strlen(a.businessId()), 36u);
  EXPECT_EQ(a.businessId()[14], '4');
  EXPECT_STRNE(a.businessId(), b.businessId());

  hosted::HostedEndpoint copy(a);
  EXPECT_STREQ(copy.businessId(), a.businessId());
  EXPECT_EQ(copy.vendorConfig().get(), a.vendorConfig().get());
  EXPECT_EQ(copy.bootstrapCache().get(), a.bootstrapCache().get());
  EXPECT_FALSE(a.bootstrapCache()->isUsable());
}

TEST(HostedEndpointTest, TheBootstrapCacheMayOutliveItsEndpoint) {
  plat::Buffer bytes = package();
  yarl_test::TempDir dir;
  os::PersistentStoreFile store(dir.c_str());
  plat::LinkedPtr<hosted::BootstrapCache> cache;
  {
    hosted::HostedEndpoint endpoint(nullptr, bytes.count(), bytes.data(), &store, nullptr, nullptr, nullptr);
    cache = endpoint.bootstrapCache();
  }
  // Writing the entry reads the vendor configuration's checksum.
  plat::Buffer body = yarl_test::signedDocument();
  auto trust = yarl_test::vendorTrust();
  plat::LinkedPtr<hosted::BootstrapConfig> config(
      new hosted::BootstrapConfig(body.count(), body.data(), trust.get(), yarl_test::kBootstrapUrl, true));
  cache->update(config, body, yarl_test::kBootstrapUrl, plat::getTime() + plat::kTicksPerSecond, 0);
  EXPECT_TRUE(cache->isUsable());
  plat::Buffer entry;
  EXPECT_TRUE(store.read(hosted::BootstrapCache::kStoreKey, entry));
}

TEST(HostedEndpointTest, UnreadablePackagesAreConfigPkgFailures) {
  const char junk[] = "not a package at all, not even close";
  try {
    hosted::HostedEndpoint endpoint(nullptr, static_cast<int32_t>(sizeof junk), junk, nullptr, nullptr, nullptr,
                                    nullptr);
    FAIL() << "accepted";
  } catch (const hosted::HostedException& e) {
    EXPECT_EQ(e.kind(), hosted::HostedException::Configuration);
    EXPECT_STREQ(e.reason(), "ConfigPkg");
  }
}

}  // namespace
