/*
 * Checks the three ways S3Credentials gets a key pair: from credentials-file text, from a file by
 * path, and from the two AWS environment variables. Every good input must yield both keys, and any
 * input lacking either key must throw Failure.
 */
#include "base/failure.h"
#include "host/store/s3_credentials.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace tovelin {
namespace {

TEST(S3Credentials, ReadsTheKeyPairFromFileText)
{
    struct Case
    {
        const char* text;
        const char* access;
        const char* secret;
    };
    // Key names match in either case, and spaces around "=" are dropped. CR line ends, section
    // headers, comments and other keys are passed over. Only the first "=" splits a line, so a
    // secret may itself hold "=", as "S=K" shows.
    const Case cases[] = {
        {"aws_access_key_id = AK\naws_secret_access_key = SK\n", "AK", "SK"},
        {"[default]\r\nAWS_ACCESS_KEY_ID=AK\r\n# note = x\r\nAWS_SECRET_ACCESS_KEY=S=K\r\n", "AK",
         "S=K"},
        {"  aws_secret_access_key=SK\nregion = x\naws_access_key_id=AK", "AK", "SK"},
    };
    for (const Case& c : cases) {
        const S3Credentials credentials = S3Credentials::fromText(c.text, "f");
        EXPECT_EQ(credentials.accessKey, c.access) << c.text;
        EXPECT_EQ(credentials.secretKey, c.secret) << c.text;
    }
}

TEST(S3Credentials, RefusesTextWithoutBothKeys)
{
    for (const char* text : {"", "aws_access_key_id = AK\n", "aws_secret_access_key = SK",
                             "aws_access_key_id =\naws_secret_access_key = SK", "AK\nSK\n"}) {
        EXPECT_THROW(S3Credentials::fromText(text, "f"), Failure) << text;
    }
}

TEST(S3Credentials, FileThatCannotBeReadNamesItself)
{
    const test::TempDir folder;
    try {
        S3Credentials::fromFile(folder.path() / "missing");
        FAIL() << "a missing file was read";
    } catch (const Failure& failure) {
        // The message must name the path, so a reader can tell which file could not be read.
        EXPECT_NE(std::string(failure.what()).find("missing"), std::string::npos);
    }
    const std::string file =
        folder.write("credentials", "aws_access_key_id=AK\naws_secret_access_key=SK\n");
    EXPECT_EQ(S3Credentials::fromFile(file).secretKey, "SK");
}

TEST(S3Credentials, EnvironmentNeedsBothVariables)
{
    ::setenv("AWS_ACCESS_KEY_ID", "AK", 1);
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
    // Only the access key is set, so this must throw.
    EXPECT_THROW(S3Credentials::fromEnvironment(), Failure);
    ::setenv("AWS_SECRET_ACCESS_KEY", "SK", 1);
    const S3Credentials credentials = S3Credentials::fromEnvironment();
    EXPECT_EQ(credentials.accessKey, "AK");
    // setenv and unsetenv change the whole process's environment, so both variables are cleared
    // below for the tests that follow.
    EXPECT_EQ(credentials.secretKey, "SK");
    ::unsetenv("AWS_ACCESS_KEY_ID");
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
}

} // namespace
} // namespace tovelin
