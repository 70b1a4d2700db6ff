// The resources themselves are compiled by Qt's resource compiler into object libraries
// that every program linking this target takes in; CMake wants one source for the archive.
namespace tarnovex_resources {
extern const int kResourceArchive;
const int kResourceArchive = 1;
} // namespace tarnovex_resources
