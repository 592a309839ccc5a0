// What a plain XML reading of a file tells about it, for messages about
// files the scene parser cannot read or reads without line numbers (URDF).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace scene {

class XmlLines {
  public:
    // Reads and parses `path` as XML (nothing is kept if it is not XML).
    explicit XmlLines(const std::string& path);
    ~XmlLines();

    XmlLines(const XmlLines&) = delete;
    XmlLines& operator=(const XmlLines&) = delete;

    // Whether the file is well-formed XML; when not, the line of the first
    // fault (0 when unknown) and the parser's name for it.
    bool wellFormed() const { return wellFormed_; }
    int errorLine() const { return errorLine_; }
    const std::string& errorName() const { return errorName_; }

    // The root element's name and line ("" and 0 when there is none).
    const std::string& rootName() const { return rootName_; }
    int rootLine() const { return rootLine_; }

    // Line of the first element `tag` under the root whose name attribute is
    // `name`; with childTag, of that element's child number childIndex
    // (from 0) named childTag, or the element's own line when it has fewer.
    // 0 when there is no such element.
    int find(const std::string& tag, const std::string& name, const std::string& childTag = "",
             int childIndex = 0) const;

    // Line of the first child `childTag` of the first element `tag` under
    // the root whose name attribute is `name`; 0 when it has none.
    int childLine(const std::string& tag, const std::string& name, const std::string& childTag) const;

    // For a URDF robot: the first <joint> whose type is none of `types`, as
    // "robot::joint", its type and its line. False when every joint's is.
    bool urdfJointOutside(const std::vector<std::string>& types, std::string& name, std::string& type,
                          int& line) const;

    // For a URDF robot: the colour of the first visual of link `link` that
    // has a material with a colour, its own or the robot's material of that
    // name, as rgb in 0..1. False when there is none.
    bool urdfColour(const std::string& link, double rgb[3]) const;

  private:
    struct Document;
    std::unique_ptr<Document> doc_;
    bool wellFormed_ = false;
    int errorLine_ = 0;
    std::string errorName_;
    std::string rootName_;
    int rootLine_ = 0;
};

}  // namespace scene
