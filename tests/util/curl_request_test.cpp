// One request through libcurl as frps's dashboard client and the agent make
// it: the body cap, the two readings of a URL, cancellation and failures.
#ifndef _WIN32

#include "util/posix/curl_request.h"

#include <gtest/gtest.h>

#include "fixtures/dashboard_standin.h"

namespace tollgard::util {
namespace {

using tollgard::testing::DashboardStandin;

class CurlRequestTest : public ::testing::Test {
 protected:
  // A GET of `path` on the stand-in, with its credentials.
  CurlRequest get(const std::string& path) {
    return {
        .url = frps.url() + path,
        .headers = {"Authorization: " + tollgard::testing::BasicAuthorization("frps", "secret")},
        .timeout = std::chrono::seconds(30),
        .maxBody = 1 << 20,
    };
  }

  DashboardStandin frps{"frps", "secret"};
  CurlHandle curl;
};

TEST_F(CurlRequestTest, AnswersStatusAndBodyWithTheHeadersSent) {
  frps.SetAnswer("/a", {201, "created"});
  CurlAnswer answer = curl.Perform(get("/a"));
  EXPECT_FALSE(answer.failure) << *answer.failure;
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "created");
  EXPECT_TRUE(answer.headComplete);
  EXPECT_EQ(frps.Authorizations(), (std::vector<std::string>{"Basic ZnJwczpzZWNyZXQ="}));

  // The handle serves the next request afresh: nothing of the first one stays.
  CurlRequest bare = get("/a");
  bare.headers.clear();
  CurlAnswer refused = curl.Perform(bare);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "Unauthorized\n");
  EXPECT_EQ(frps.Authorizations().back(), "");
}

TEST_F(CurlRequestTest, TheBodyIsKeptUpToItsCapAndTheTransferStopsThere) {
  frps.SetAnswer("/big", {200, "0123456789abcdef"});
  CurlRequest request = get("/big");

  request.maxBody = 16;
  CurlAnswer whole = curl.Perform(request);
  EXPECT_FALSE(whole.failure) << *whole.failure;
  EXPECT_EQ(whole.body, "0123456789abcdef");

  request.maxBody = 10;
  CurlAnswer cut = curl.Perform(request);
  EXPECT_TRUE(cut.failure);
  EXPECT_TRUE(cut.headComplete);
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, "0123456789");
}

TEST_F(CurlRequestTest, AUrlAsGivenGetsNoSchemeGuessed) {
  frps.SetAnswer("/x", {200, "x"});
  CurlRequest request = get("/x");
  request.url = "127.0.0.1:" + std::to_string(frps.port()) + "/x";

  // libcurl's own reading puts http:// in front, as the agent's server_url may need.
  CurlAnswer guessed = curl.Perform(request);
  EXPECT_FALSE(guessed.failure) << *guessed.failure;
  EXPECT_EQ(guessed.body, "x");

  request.urlAsGiven = true;
  CurlAnswer refused = curl.Perform(request);
  ASSERT_TRUE(refused.failure);
  EXPECT_FALSE(refused.failure->empty());
  EXPECT_FALSE(refused.headComplete);
  EXPECT_EQ(frps.Paths().size(), 1u);  // only the first request went out
}

TEST_F(CurlRequestTest, NoPeerIsAFailureBeforeAnyHead) {
  std::string closedURL;
  {
    DashboardStandin gone("frps", "secret");
    closedURL = gone.url();
  }
  CurlRequest request = get("");
  request.url = closedURL + "/";
  CurlAnswer answer = curl.Perform(request);
  ASSERT_TRUE(answer.failure);
  EXPECT_FALSE(answer.failure->empty());
  EXPECT_FALSE(answer.headComplete);
  EXPECT_EQ(answer.status, 0);
}

TEST_F(CurlRequestTest, CancellingEndsAWaitingTransfer) {
  frps.SetAnswer("/stall", {200, "", /*stall=*/true});
  // Cancelled once the stand-in holds the request; the time limit is far off.
  CurlAnswer answer = curl.Perform(get("/stall"), [&] { return !frps.Paths().empty(); });
  EXPECT_TRUE(answer.cancelled);
  EXPECT_TRUE(answer.failure);
  EXPECT_FALSE(answer.headComplete);
}

}  // namespace
}  // namespace tollgard::util

#endif
