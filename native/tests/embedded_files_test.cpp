/*
 * Checks how request paths are turned into responses from files held in memory. Most tests use a
 * small table defined here, so the expected paths and bytes are known; the last one looks into the
 * table built into the program. A request is decoded and looked up, then answered with status 200
 * and a type chosen by extension, or with 404 and no body.
 */
#include "host/embedded_files.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::host {
namespace {

const unsigned char kHtml[] = "<!doctype html>";
const unsigned char kScript[] = "export {};";
// sizeof includes the literal's terminating zero, so 1 is taken off: kHtml takes up 16 bytes and
// 15 are served. The entries of size 1 are used only for status and type.
const EmbeddedFile kFiles[] = {
    {"assets/icons/house.svg", kScript, 1},
    {"index.html", kHtml, sizeof kHtml - 1},
    {"ui/app.js", kScript, sizeof kScript - 1},
    {"ui/my file.css", kScript, 1},
};
const EmbeddedFileTable kTable(kFiles, std::size(kFiles));

TEST(EmbeddedFilesTest, ServesKnownPathsWithTheirTypes) {
  struct Case {
    std::string request;
    std::string mime;
  };
  // An empty path and "/" both stand for index.html. Percent escapes are decoded before the
  // lookup, so "%20" finds the name with a real blank.
  for (const auto& c : std::vector<Case>{{"/index.html", "text/html; charset=utf-8"},
                                         {"/", "text/html; charset=utf-8"},
                                         {"", "text/html; charset=utf-8"},
                                         {"/ui/app.js", "text/javascript; charset=utf-8"},
                                         {"/ui/my%20file.css", "text/css; charset=utf-8"},
                                         {"/assets/icons/house.svg", "image/svg+xml"}}) {
    SchemeResponse r = respond_to_app_request(kTable, c.request);
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(r.mime_type, c.mime) << c.request;
  }
  SchemeResponse index = respond_to_app_request(kTable, "/index.html");
  EXPECT_EQ(std::string(index.body.begin(), index.body.end()), "<!doctype html>");
}

TEST(EmbeddedFilesTest, RefusesUnknownAndEscapingPaths) {
  // Paths with ".." are refused rather than resolved, even where "/ui/../index.html" would lead to
  // a known file. Escaped dots, slashes and backslashes fare no better than plain ones, and a
  // cut-off or non-hex escape is refused too. Matching is case-sensitive, and a folder is not a
  // file.
  for (const char* request : {"/missing.html", "/ui", "/ui/", "/UI/app.js", "/../index.html", "/ui/../index.html",
                              "/%2e%2e/index.html", "/%2E%2E/index.html", "/ui/%2e./index.html",
                              "/ui%2f..%2findex.html", "/ui\\app.js", "/ui%5capp.js", "/index.html%00",
                              "/index.html%", "/index.html%zz", "/..%2findex.html"}) {
    SchemeResponse r = respond_to_app_request(kTable, request);
    EXPECT_EQ(r.status, 404) << request;
    EXPECT_TRUE(r.body.empty()) << request;
  }
}

TEST(EmbeddedFilesTest, MimeTypes) {
  // The extension is compared without regard to case. In "dir.v2/readme" the dot belongs to the
  // folder, so the file counts as having no extension.
  for (const auto& [path, mime] : std::vector<std::pair<std::string, std::string>>{
           {"a.JSON", "application/json; charset=utf-8"},
           {"a.png", "image/png"},
           {"a.woff2", "font/woff2"},
           {"a.mp3", "audio/mpeg"},
           {"dir.v2/readme", "application/octet-stream"},
           {"noext", "application/octet-stream"}}) {
    EXPECT_EQ(mime_type_for(path), mime) << path;
  }
}

TEST(EmbeddedFilesTest, TheProgramCarriesTheConsoleFilesAndIcons) {
  // The program's real table, not kTable. The two differ: house.svg is in kTable but must be
  // absent here.
  EmbeddedFileTable files = embedded_web_files();
  for (const char* path : {"index.html", "app.js", "ui/app.js", "ui/styles.css", "shared/version.js",
                           "assets/icons/app-za.svg", "assets/icons/activity.svg", "assets/icons/trash-2.svg",
                           "admin/index.html", "admin/admin-app.js", "admin/styles.css", "site/index.html",
                           "BUILD-MANIFEST.json", "downloads/RELEASE-README.txt"}) {
    EXPECT_NE(files.find(path), nullptr) << path;
  }
  // Only the icons the style sheet names are shipped.
  EXPECT_EQ(files.find("assets/icons/house.svg"), nullptr);
  EXPECT_EQ(files.find("shared/.gitkeep"), nullptr);
}

}  // namespace
}  // namespace zarn::host
