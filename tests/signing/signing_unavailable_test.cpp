// A build without signatures (no OpenSSL: Windows): no key reads, nothing
// signs, and nothing verifies, not even a real signature under its own key.
#include <gtest/gtest.h>

#include <string>

#include "known_signature.h"
#include "signing/PackageSignature.h"

using tavlin::signing::PublicKeyPem;
using tavlin::signing::SignedStatement;
using tavlin::signing::SignStatement;
using tavlin::signing::TrustedKeys;

namespace {

TEST(SignaturesUnavailable, NoKeyReadsAndNothingSigns) {
    std::string error;
    EXPECT_FALSE(TrustedKeys::FromPem(signing_test::kKeyAPublicPem, error));
    EXPECT_NE(error.find("not available"), std::string::npos) << error;

    error.clear();
    EXPECT_EQ(PublicKeyPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", error), "");
    EXPECT_FALSE(error.empty());

    std::string signature = "left over", signError;
    EXPECT_FALSE(SignStatement("any key", SignedStatement(signing_test::kAbcSha256, signing_test::kAbcSize),
                               signature, signError));
    EXPECT_EQ(signature, "");
    EXPECT_FALSE(signError.empty());
}

// The only key set such a build can hold is an empty one, and it trusts
// nothing: a package asked to carry a signature is refused, never waved
// through.
TEST(SignaturesUnavailable, AnEmptyKeySetVerifiesNothing) {
    const TrustedKeys none;
    EXPECT_EQ(none.size(), 0u);
    const std::string statement = SignedStatement(signing_test::kAbcSha256, signing_test::kAbcSize);
    EXPECT_FALSE(none.Verifies(statement, signing_test::kAbcSignatureByKeyA));
    EXPECT_FALSE(none.Verifies(statement, ""));
}

}  // namespace
