// Finding the file a mesh URI names: package://NAME/rest, model://NAME/rest,
// file:///path and paths relative to the file that names them.
#pragma once

#include <quorel/status.h>

#include <map>
#include <string>
#include <vector>

namespace quorel::meshes {

class PackagePaths {
  public:
    // Folders searched for packages, in order: `folders` first (from
    // --package-path), then those of `rosPackagePath` (ROS_PACKAGE_PATH),
    // each a colon-separated list whose empty entries are skipped.
    PackagePaths(const std::string& folders, const std::string& rosPackagePath);

    // The same with ROS_PACKAGE_PATH read from the environment.
    static PackagePaths fromEnvironment(const std::string& folders);

    // The folders searched, in order.
    const std::vector<std::string>& folders() const { return folders_; }

    // The path of the file `uri` names, `base` being the folder of the file
    // that names it (for relative paths):
    //   package://NAME/rest - NAME is the first folder, in each searched
    //     folder and below it (depth first, in name order, not into hidden
    //     folders nor below a package), holding a package.xml whose <name>
    //     is NAME, or without a package.xml called NAME; the first one found
    //     in the order of the searched folders wins;
    //   model://NAME/rest - likewise, a folder called NAME (SDF models);
    //   file:///abs/path - that path; file://rel and plain relative paths
    //     are taken from `base`; absolute paths as they are.
    // The file must exist. A failure names the URI and, for packages and
    // models, the folders searched.
    Status resolve(const std::string& uri, const std::string& base, std::string& path) const;

    // The folder of package `name`, or "" if there is none.
    std::string findPackage(const std::string& name) const;

  private:
    std::string findFolder(const std::string& name, bool packages) const;
    std::vector<std::string> folders_;
    // Package and model folders found, by name, filled in on first use.
    mutable bool indexed_ = false;
    mutable std::map<std::string, std::string> packages_;
    mutable std::map<std::string, std::string> plainFolders_;
    void index() const;
};

// The <name> of the package.xml `path`, or "" when it has none or cannot be
// read (the file is read O_NONBLOCK, regular files of at most 1 MiB only).
std::string packageXmlName(const std::string& path);

}  // namespace quorel::meshes
