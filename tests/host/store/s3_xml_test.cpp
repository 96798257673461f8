/*
 * Checks the small XML reader and escaper used for S3 responses. Values are found by element name
 * whatever the root or its namespace attribute, and the five named entities are undone while
 * others stay. An element without a closing tag yields nothing.
 */
#include "host/store/s3_xml.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

TEST(S3Xml, ReadsTheNamedElementsWithEntitiesUndone)
{
    const std::string document =
        R"(<?xml version="1.0"?><R xmlns="x"><UploadId>2~a&amp;b</UploadId>)"
        R"(<Contents><Key>p/&lt;1&gt;</Key></Contents><Contents><Key>p/&quot;2&apos;</Key>)"
        R"(</Contents><ETag>&quot;e&quot;</ETag><Broken><Key>open</R>)";
    EXPECT_EQ(s3XmlValue(document, "UploadId"), "2~a&b");
    EXPECT_EQ(s3XmlValue(document, "ETag"), "\"e\"");
    EXPECT_EQ(s3XmlValue(document, "Code"), std::nullopt);
    // The Key inside Broken has no closing tag, so only the two closed Keys count. A limit of 1
    // stops after the first.
    EXPECT_EQ(s3XmlValues(document, "Key"), (std::vector<std::string>{"p/<1>", "p/\"2'"}));
    EXPECT_EQ(s3XmlValues(document, "Key", 1), (std::vector<std::string>{"p/<1>"}));
    EXPECT_EQ(s3XmlValues(document, "Contents").size(), 2U);
}

TEST(S3Xml, LeavesUnknownEntitiesAndStrayAmpersandsAsTheyAre)
{
    // Only a complete named entity such as &amp; is decoded. The bare &, the numeric &#65; and an
    // &amp missing its semicolon stay as written.
    EXPECT_EQ(s3XmlValue("<Code>a&b&#65;&amp</Code>", "Code"), "a&b&#65;&amp");
    EXPECT_EQ(s3XmlValue("<Code>", "Code"), std::nullopt);
    EXPECT_EQ(s3XmlValue("", "Code"), std::nullopt);
}

TEST(S3Xml, EscapeIsUndoneByTheReader)
{
    const std::string text = "\"tag\" <&> 'x'";
    EXPECT_EQ(s3XmlEscape(text), "&quot;tag&quot; &lt;&amp;&gt; &apos;x&apos;");
    EXPECT_EQ(s3XmlValue("<E>" + s3XmlEscape(text) + "</E>", "E"), text);
}

} // namespace
} // namespace tovelin
