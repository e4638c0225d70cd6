// Runs the korvanta client against korvanta-devservice, both as built, on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/devservice.h"

namespace {

namespace fs = std::filesystem;
using test_support::Outcome;
using test_support::TempDir;
using Service = test_support::DevService;

// A file that does not exist reads as "", so a check that some text is absent also holds when the
// client has written no file.
std::string readFile(const fs::path& path) { return test_support::readFile(path).value_or(""); }

// Each test has a home directory of its own, and each korvanta call is a new process. What one
// call leaves for the next is therefore what .korvantarc in that home holds, plus whatever the
// service under test remembers. The steps inside a test build on each other and cannot be
// reordered freely.
class EndToEnd : public ::testing::Test {
 protected:
  // Runs the client to its end with input on standard input. The environment is a map taken by
  // value, so a name occurs once, and HOME is set last: a caller cannot point the client at
  // another home by accident.
  Outcome korvanta(const std::vector<std::string>& args, const std::string& input = "",
                   std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    env["HOME"] = home.path().string();
    std::vector<std::string> extra;
    for (const auto& [name, value] : env) extra.push_back(name + "=" + value);
    return test_support::run(argv, test_support::childEnvironment(extra), input);
  }
  std::string configText() const { return readFile(home.path() / ".korvantarc"); }

  // Not constant, because a test may point it at a copy of the client; korvanta reads it anew at
  // each call.
  std::string binary = KORVANTA_BINARY;
  TempDir home;
};

TEST_F(EndToEnd, ScriptedSessionOverHttp) {
  // A latest version given here makes the service's replies end in the notice compared below.
  // Services started without the option give replies with no notice.
  Service service(DEVSERVICE_BINARY, {"--latest-version", "1.1.0"});
  const std::string endpoint = service.url();

  Outcome configure = korvanta({"configure"}, endpoint + "\n");
  EXPECT_EQ(configure.status, 0) << configure.out;
  EXPECT_EQ(configure.out,
            "\nEnter endpoint: \nSuccessfully configured the endpoint. Continue with login: "
            "'korvanta login'\n");

  // The token comes from the environment for this run alone. The endpoint is configured but has no
  // token yet, so the refusal is the service's answer to the forged one.
  Outcome unauthorised = korvanta({"whoami"}, "", {{"KORVANTA_TOKEN", "kvc_forged"}});
  EXPECT_EQ(unauthorised.status, 1);
  EXPECT_EQ(unauthorised.out, "Error:  not logged in; run 'korvanta login'\n");

  const std::string paste = service.pasteToken();
  ASSERT_FALSE(paste.empty());
  Outcome login = korvanta({"login"}, paste + "\n");
  EXPECT_EQ(login.status, 0) << login.out;
  EXPECT_TRUE(login.out.ends_with(
      "Login successful. Logged in as:\nuser: developer@korvanta.local\nworkspace: local\n"))
      << login.out;
  // Kept to compare after the second login: a refused login has to leave the file exactly as it
  // was, with the first token still in it.
  const std::string stored = configText();
  EXPECT_NE(stored.find("\"token\": \"kvc_"), std::string::npos) << stored;

  // A paste token works once.
  Outcome again = korvanta({"login"}, paste + "\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(
      again.out.ends_with("Login failed (invalid or already used token; fetch a new one "
                          "at /workspace/cli). Enter a new token and try again or "
                          "configure a new endpoint using the [--endpoint] flag.\n"))
      << again.out;
  EXPECT_EQ(configText(), stored);

  const std::string notice = "\nNew cli version (1.1.0) available at https://www.korvanta.io/cli\n";
  Outcome whoami = korvanta({"whoami"});
  EXPECT_EQ(whoami.status, 0);
  EXPECT_EQ(whoami.out, "user: developer@korvanta.local\nworkspace: local\n" + notice);

  // Each prompt takes one line and uses its first word. The name prompt reads "Bad_Name" and drops
  // "extra", and the kind prompt reads "libs". The name is refused, so the third line gives the
  // name "libs". The kind "libs" from before is then checked and refused, and the fourth line
  // gives "maven".
  Outcome create = korvanta({"registry", "create"}, "Bad_Name extra\nlibs\nlibs\nmaven\n");
  EXPECT_EQ(create.status, 0) << create.out;
  EXPECT_EQ(create.out,
            "Registry name: Registry kind (docker, generic, maven, npm, pypi): 'Bad_Name' is not a "
            "valid name (lower-case letters, digits and dashes, starting with a letter). Registry "
            "name: 'libs' is not a registry kind. Registry kind (docker, generic, maven, npm, "
            "pypi): Created the maven registry 'libs'.\n" +
                notice);
  // With both answers on the command line no prompt appears, so the output is the result and the
  // notice alone.
  Outcome withArgs = korvanta({"registry", "create", "apps", "npm"});
  EXPECT_EQ(withArgs.out, "Created the npm registry 'apps'.\n" + notice);
  Outcome list = korvanta({"registry", "list"});
  // apps is listed first although libs was created before it.
  EXPECT_EQ(list.out, "apps  (npm)\nlibs  (maven)\n" + notice);

  // Input that ends at a prompt has to end the command with status 1 instead of asking again.
  Outcome closed = korvanta({"registry", "create"}, "");
  EXPECT_EQ(closed.status, 1);
  EXPECT_TRUE(closed.out.ends_with("\nNo answer entered.\n")) << closed.out;

  Outcome unknown = korvanta({"deploy"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out,
            "Error:  unknown command 'deploy'; run 'korvanta help' for the commands\n");

  Outcome help = korvanta({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Commands of the service:\n")) << help.out;

  Outcome curl = korvanta({"curl", "/api/v1/cli"});
  EXPECT_TRUE(curl.out.starts_with("curl -H 'Authorization: Bearer kvc_")) << curl.out;
  EXPECT_TRUE(curl.out.ends_with("' " + endpoint + "/api/v1/cli\n")) << curl.out;

  // The service logs every request and never a token.
  const std::string log = service.log();
  EXPECT_NE(log.find("POST /api/v1/cli/login 201"), std::string::npos) << log;
  EXPECT_EQ(log.find(paste), std::string::npos);
  // The prefix stands for every token at once: the one issued at login and also the forged one
  // sent earlier.
  EXPECT_EQ(log.find("kvc_"), std::string::npos);
  EXPECT_TRUE(korvanta({"whoami"}).err.empty());
}

// Two accounts: log in to each, switch the default between them, then forget one. Each service
// announces its own latest version, which tells whose reply it is.
TEST_F(EndToEnd, SwitchesBetweenTwoEndpointsAndForgetsOne) {
  Service first(DEVSERVICE_BINARY, {"--latest-version", "7.0.1"});
  Service second(DEVSERVICE_BINARY, {"--latest-version", "7.0.2"});
  for (const Service* service : {&first, &second}) {
    // Only the first of these logins sets the default endpoint; the second adds its endpoint and
    // token beside it.
    Outcome login = korvanta({"--endpoint", service->url(), "login"}, service->pasteToken() + "\n");
    ASSERT_EQ(login.status, 0) << login.out;
  }
  // Picks the version out of the notice: "New cli version (" is 17 characters long and "7.0.1" is
  // 5. It needs an output that contains the notice and a version of exactly that length.
  auto answeredBy = [](const Outcome& outcome) {
    return outcome.out.substr(outcome.out.find("New cli version (") + 17, 5);
  };
  // The first login made the first endpoint the default.
  EXPECT_EQ(answeredBy(korvanta({"whoami"})), "7.0.1");

  Outcome use = korvanta({"config", "use", second.url()});
  EXPECT_EQ(use.status, 0);
  EXPECT_EQ(use.out, "Default endpoint: " + second.url() + "\n");
  Outcome whoami = korvanta({"whoami"});
  EXPECT_EQ(whoami.status, 0) << whoami.out;
  EXPECT_EQ(answeredBy(whoami), "7.0.2");
  // The default goes back to the first endpoint before the second is removed, so the removal
  // leaves a default in place and whoami works without --endpoint.
  EXPECT_EQ(korvanta({"config", "use", first.url()}).status, 0);
  EXPECT_EQ(answeredBy(korvanta({"whoami"})), "7.0.1");

  Outcome remove = korvanta({"config", "remove", second.url()});
  EXPECT_EQ(remove.status, 0);
  EXPECT_EQ(remove.out, "Removed endpoint " + second.url() + "\n");
  EXPECT_EQ(configText().find(second.url()), std::string::npos) << configText();
  Outcome stillThere = korvanta({"whoami"});
  EXPECT_EQ(stillThere.status, 0) << stillThere.out;
  EXPECT_EQ(answeredBy(stillThere), "7.0.1");
  // Its token went with it: the endpoint has to be logged in to again.
  Outcome forgotten = korvanta({"--endpoint", second.url(), "whoami"});
  // The second service is still running, so this failure comes from the missing token and not from
  // the connection.
  EXPECT_EQ(forgotten.status, 1);
  EXPECT_TRUE(forgotten.out.starts_with("No credentials found")) << forgotten.out;
}

TEST_F(EndToEnd, ACopyRunsAloneAndTracesOnlyWhenAsked) {
  Service service(DEVSERVICE_BINARY);
  // One file, copied to a folder of its own: nothing is loaded from beside it.
  TempDir elsewhere;
  fs::copy_file(KORVANTA_BINARY, elsewhere.path() / "korvanta");
  fs::permissions(elsewhere.path() / "korvanta", fs::perms::owner_exec, fs::perm_options::add);
  // From here on korvanta starts the copy.
  binary = (elsewhere.path() / "korvanta").string();

  const std::string paste = service.pasteToken();
  Outcome login =
      korvanta({"--endpoint", service.url(), "login"}, paste + "\n", {{"KORVANTA_DEBUG", "1"}});
  ASSERT_EQ(login.status, 0) << login.out << login.err;
  // The first 20 characters of the issued token, so a trace that shows only the beginning of it is
  // caught too. The login must have succeeded first, since the token is looked up in the stored
  // configuration.
  const std::string issued = configText().substr(configText().find("kvc_"), 20);
  // A login makes two requests, one that trades the paste token for an issued one and one to the
  // command path, and the trace has to show both. The plain literals are wrapped in std::string
  // because the braces must hold a single type for the loop to deduce.
  for (const std::string& line :
       {"korvanta: POST " + service.url() + "/api/v1/cli/login\n",
        std::string("korvanta: > Authorization: Bearer ***\n"),
        std::string("korvanta: proxy: none\n"), std::string("korvanta: reply: HTTP 201 Created, "),
        "korvanta: POST " + service.url() + "/api/v1/cli\n"}) {
    EXPECT_NE(login.err.find(line), std::string::npos) << line << " in\n" << login.err;
  }
  EXPECT_EQ(login.err.find(paste), std::string::npos) << login.err;
  EXPECT_EQ(login.err.find(issued), std::string::npos) << login.err;
  EXPECT_EQ(login.err.find("developer@"), std::string::npos) << "a body in\n" << login.err;

  Outcome whoami = korvanta({"whoami"});
  EXPECT_EQ(whoami.status, 0) << whoami.out;
  EXPECT_EQ(whoami.err, "");
}

TEST_F(EndToEnd, IssuedTokensSurviveARestartWithState) {
  TempDir state;
  std::string endpoint;
  {
    // The block ends this service before the next one starts, which frees its port. The state
    // directory is declared outside and outlives it.
    Service service(DEVSERVICE_BINARY, {"--state", state.path().string()});
    endpoint = service.url();
    Outcome login = korvanta({"--endpoint", endpoint, "login"}, service.pasteToken() + "\n");
    ASSERT_EQ(login.status, 0) << login.out;
  }
  // The state keeps no usable token.
  EXPECT_EQ(readFile(state.path() / "tokens").find("kvc_"), std::string::npos);
  // The client files its token under the whole endpoint URL, port included, so the restarted
  // service must listen on the same port or the stored token would not apply.
  const std::string port = endpoint.substr(endpoint.rfind(':') + 1);
  Service restarted(DEVSERVICE_BINARY,
                    {"--listen", "127.0.0.1:" + port, "--state", state.path().string()});
  Outcome whoami = korvanta({"whoami"});
  EXPECT_EQ(whoami.status, 0) << whoami.out;
  EXPECT_EQ(whoami.out, "user: developer@korvanta.local\nworkspace: local\n");
}

// A certificate made now for the given names; returns the certificate's path.
fs::path makeCertificate(const fs::path& directory, const std::string& name,
                         const std::string& altNames) {
  // Callers build the key's path themselves from the same directory and name, so the ".key" ending
  // must stay in step with them.
  const fs::path key = directory / (name + ".key");
  const fs::path cert = directory / (name + ".pem");
  // The certificate signs itself, so trusting it means naming the certificate itself as a CA. The
  // key is left without a passphrase, so the service can load it unattended.
  const auto made =
      test_support::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                         "-subj", "/CN=" + name, "-addext", "subjectAltName=" + altNames, "-keyout",
                         key.string(), "-out", cert.string()},
                        test_support::inheritedEnvironment());
  // A fatal gtest assertion cannot be used in a function that returns a value, so an exception
  // ends the test instead.
  if (made.status != 0) throw std::runtime_error("openssl failed: " + made.err);
  return cert;
}

TEST_F(EndToEnd, HttpsTrustsOnlyWhatTheEnvironmentNames) {
  TempDir certificates;
  const fs::path cert =
      makeCertificate(certificates.path(), "service", "IP:127.0.0.1,DNS:localhost");
  Service service(DEVSERVICE_BINARY, {"--tls-cert", cert.string(), "--tls-key",
                                      (certificates.path() / "service.key").string()});
  const std::string endpoint = service.url();
  ASSERT_TRUE(endpoint.starts_with("https://127.0.0.1:"));
  TempDir emptyDirectory;

  // Not trusted: the request fails and nothing is stored.
  const std::map<std::string, std::string> untrusted = {
      {"SSL_CERT_DIR", emptyDirectory.path().string()}};
  // The test fetches the paste token over TLS too and passes the certificate for that; this does
  // not affect what the client trusts.
  Outcome refused = korvanta({"--endpoint", endpoint, "login"},
                             service.pasteToken(cert.string()) + "\n", untrusted);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Post \"" + endpoint + "/api/v1/cli/login\": TLS: "),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(configText().find("kvc_"), std::string::npos);

  // Trusted through SSL_CERT_FILE.
  Outcome login =
      korvanta({"--endpoint", endpoint, "login"}, service.pasteToken(cert.string()) + "\n",
               {{"SSL_CERT_FILE", cert.string()}});
  EXPECT_EQ(login.status, 0) << login.out;

  // Trusted through a hashed directory in SSL_CERT_DIR.
  TempDir hashed;
  fs::copy_file(cert, hashed.path() / "service.pem");
  // OpenSSL finds certificates in a directory by file names made from a hash of the subject.
  // Rehashing creates those names; service.pem alone would not be found.
  ASSERT_EQ(test_support::run({"openssl", "rehash", hashed.path().string()},
                              test_support::inheritedEnvironment())
                .status,
            0);
  // The token is the one stored by the login above, but trust is not remembered: each run needs
  // its own variable.
  Outcome whoami = korvanta({"whoami"}, "", {{"SSL_CERT_DIR", hashed.path().string()}});
  EXPECT_EQ(whoami.status, 0) << whoami.out;
  EXPECT_EQ(whoami.out, "user: developer@korvanta.local\nworkspace: local\n");

  // A CA file that cannot be read is an error that names the file, not a reason to go on without
  // it.
  Outcome missingFile = korvanta({"whoami"}, "", {{"SSL_CERT_FILE", "/nonexistent/ca.pem"}});
  EXPECT_EQ(missingFile.status, 1);
  EXPECT_EQ(missingFile.out, "Post \"" + endpoint +
                                 "/api/v1/cli\": TLS: cannot read the CA certificates in "
                                 "SSL_CERT_FILE /nonexistent/ca.pem: No such file or directory\n");

  Outcome untrustedWhoami = korvanta({"whoami"}, "", untrusted);
  EXPECT_EQ(untrustedWhoami.status, 1);
  EXPECT_EQ(untrustedWhoami.out, "Post \"" + endpoint +
                                     "/api/v1/cli\": TLS: certificate verify failed: self-signed "
                                     "certificate\n");
}

TEST_F(EndToEnd, HttpsChecksTheHostName) {
  TempDir certificates;
  const fs::path cert = makeCertificate(certificates.path(), "other", "DNS:other.example");
  Service service(DEVSERVICE_BINARY, {"--tls-cert", cert.string(), "--tls-key",
                                      (certificates.path() / "other.key").string()});
  // The certificate is trusted here, so only the host name can fail: it covers other.example and
  // the client connects to 127.0.0.1. The token is made up, which does not matter because the run
  // ends before the service could judge it.
  Outcome whoami = korvanta({"--endpoint", service.url(), "--token", "kvc_x", "whoami"}, "",
                            {{"SSL_CERT_FILE", cert.string()}});
  EXPECT_EQ(whoami.status, 1);
  EXPECT_EQ(whoami.out, "Post \"" + service.url() +
                            "/api/v1/cli\": TLS: certificate verify failed: the certificate is not "
                            "valid for 127.0.0.1\n");
}

}  // namespace
