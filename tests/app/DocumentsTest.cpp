// The help documents: their PDF files read back as the texts they are typeset from.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/VPDocuments.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

const std::filesystem::path kDocuments = buildDirectory() / "app" / "documents";

// Runs a command line; its standard output, and its status in `status`.
std::string commandOutput(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t length = 0;
    while ((length = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, length);
    }
    status = pclose(pipe);
    return output;
}

// Every run of white space as one blank, none at the ends.
std::string normalized(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    std::string result;
    while (words >> word) {
        result += (result.empty() ? "" : " ") + word;
    }
    return result;
}

// What a document's text says, block by block, as a reader of the PDF reads it:
// "# " titles and "## " headings without their marks, "- " items after a bullet,
// paragraphs joined.
std::string expectedReading(const std::filesystem::path& source) {
    std::ifstream in(source);
    std::string line;
    std::string text;
    while (std::getline(in, line)) {
        const std::string stripped = normalized(line);
        if (stripped.starts_with("## ")) {
            text += " " + stripped.substr(3);
        } else if (stripped.starts_with("# ")) {
            text += " " + stripped.substr(2);
        } else if (stripped.starts_with("- ")) {
            text += " \u2022 " + stripped.substr(2);
        } else {
            text += " " + stripped;
        }
    }
    return normalized(text);
}

}  // namespace

TEST(Documents, EachPDFReadsAsItsTextWithBulletsForItsItems) {
    int status = 0;
    commandOutput("pdftotext -v 2>/dev/null", status);
    ASSERT_EQ(status, 0) << "pdftotext (Debian package poppler-utils) is needed";
    for (const auto name : {kWhatsNewDocument, kGettingStartedDocument, kOrvindaleDocument}) {
        const std::filesystem::path pdf = documentFile(kDocuments, name);
        const std::filesystem::path source =
            sourceDirectory() / "app" / "documents" / (std::string(name) + ".txt");
        const std::string read =
            commandOutput("pdftotext -enc UTF-8 -layout '" + pdf.string() + "' -", status);
        ASSERT_EQ(status, 0) << pdf;
        const std::string expected = expectedReading(source);
        ASSERT_NE(expected.find("\u2022"), std::string::npos) << name << " has no list";
        // A bullet the font's encoding cannot hold would read as "?".
        EXPECT_EQ(normalized(read), expected) << name;
    }
}
