/*
 * Gathers the addresses of objects and functions from many packages in one constant table, with
 * its length beside it. Each entry refers to a definition elsewhere, so a program that links the
 * table needs all of those definitions as well.
 */
#include "pkg/iox/definitions.h"

#include "pkg/github/github.h"
#include "pkg/httpx/client.h"
#include "pkg/iam/types.h"
#include "pkg/ids/ids.h"
#include "pkg/iox/zstd.h"
#include "pkg/issues/api.h"
#include "pkg/maven/maven.h"
#include "pkg/nuget/push.h"
#include "pkg/packageurl/packageurl.h"
#include "pkg/plugins/matching.h"
#include "pkg/postgres/metrics.h"
#include "pkg/python/python.h"
#include "pkg/redis/cachemetrics.h"
#include "pkg/sourcerepos/analyzer_nuget.h"

namespace iox {
namespace {

template <typename Function>
const void* address(Function* function) {
  // Function pointers do not convert to const void* implicitly, unlike the object addresses in the
  // table. An overloaded name would leave Function undeduced.
  return reinterpret_cast<const void*>(function);
}

}  // namespace

// Listing a pattern function does not call it, so its pattern stays uncompiled. ids::New stands
// among the values because the entropy source it uses is made before main.
const void* const kSharedDefinitions[] = {
    // Values made before main.
    address(&ids::New),
    &httpx::RequestDuration,
    &httpx::PrivateNetworks,
    &redis::CacheSetCalls,
    &postgres::StoredEvents,
    &postgres::FeedbackStoreWriteCalls,
    &postgres::NotificationStoreWriteCalls,
    &postgres::PackageStoreWriteCalls,
    &postgres::RegistryStoreWriteCalls,
    &postgres::UpdatedSubscriptions,
    address(&iox::Encode),
    // Patterns, compiled on first use.
    address(&iam::AccountNamePattern),
    address(&plugins::ReferencePattern),
    address(&python::SpecifierOperatorPattern),
    address(&python::NameSeparatorPattern),
    address(&mavenrepo::ProjectElementPattern),
    address(&mavenrepo::VersionPattern),
    address(&packageurl::TypePattern),
    address(&nuget::VersionElement),
    address(&sourcerepos::PackageIdPattern),
    address(&issues::IssueLink),
    address(&github::IssueLink),
    address(&github::ClosingReference),
};

const std::size_t kSharedDefinitionCount = std::size(kSharedDefinitions);

}  // namespace iox
