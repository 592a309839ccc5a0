/*
 * Parses an XML file once with tinyxml2 and answers later questions about it from the tree it
 * keeps. The constructor sets either the error fields or the root fields, with wellFormed_ telling
 * which. Each lookup checks that flag, then searches forward from the root's direct children, so
 * the first match in document order decides. A lookup that finds nothing gives 0 or false, never
 * an error.
 */
#include "xml_lines.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>

namespace scene {

// Defined here so that the header needs only a forward declaration and its users do not have to
// include tinyxml2.
struct XmlLines::Document {
    tinyxml2::XMLDocument xml;
};

XmlLines::XmlLines(const std::string& path) : doc_(std::make_unique<Document>()) {
    const tinyxml2::XMLError result = doc_->xml.LoadFile(path.c_str());
    // On failure only the error fields are set. The root name and line keep their defaults, and
    // wellFormed_ stays false, which stops the lookups below from reading the tree.
    if (result != tinyxml2::XML_SUCCESS) {
        errorLine_ = doc_->xml.ErrorLineNum();
        errorName_ = tinyxml2::XMLDocument::ErrorIDToName(result);
        return;
    }
    wellFormed_ = true;
    if (const tinyxml2::XMLElement* root = doc_->xml.RootElement()) {
        rootName_ = root->Name();
        rootLine_ = root->GetLineNum();
    }
}

// Must be defined here, where Document is complete, because destroying the unique_ptr deletes a
// Document.
XmlLines::~XmlLines() = default;

int XmlLines::find(const std::string& tag, const std::string& name, const std::string& childTag,
                   int childIndex) const {
    const tinyxml2::XMLElement* root = wellFormed_ ? doc_->xml.RootElement() : nullptr;
    if (!root) return 0;
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(tag.c_str()); e;
         e = e->NextSiblingElement(tag.c_str())) {
        const char* n = e->Attribute("name");
        if (!n || name != n) continue;
        if (childTag.empty()) return e->GetLineNum();
        int i = 0;
        // Only children named childTag are counted. With childIndex 1 and children visual,
        // collision, visual, a search for "visual" gives the line of the third child.
        for (const tinyxml2::XMLElement* c = e->FirstChildElement(childTag.c_str()); c;
             c = c->NextSiblingElement(childTag.c_str()), ++i)
            if (i == childIndex) return c->GetLineNum();
        return e->GetLineNum();
    }
    return 0;
}

int XmlLines::childLine(const std::string& tag, const std::string& name, const std::string& childTag) const {
    const tinyxml2::XMLElement* root = wellFormed_ ? doc_->xml.RootElement() : nullptr;
    if (!root) return 0;
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(tag.c_str()); e;
         e = e->NextSiblingElement(tag.c_str())) {
        const char* n = e->Attribute("name");
        if (!n || name != n) continue;
        // Unlike find(), a missing child gives 0 here and not the element's own line, so a caller
        // can tell that the child is absent.
        const tinyxml2::XMLElement* c = e->FirstChildElement(childTag.c_str());
        return c ? c->GetLineNum() : 0;
    }
    return 0;
}

bool XmlLines::urdfJointOutside(const std::vector<std::string>& types, std::string& name, std::string& type,
                                int& line) const {
    const tinyxml2::XMLElement* root = wellFormed_ ? doc_->xml.RootElement() : nullptr;
    if (!root) return false;
    const char* robot = root->Attribute("name");
    for (const tinyxml2::XMLElement* e = root->FirstChildElement("joint"); e;
         e = e->NextSiblingElement("joint")) {
        const char* t = e->Attribute("type");
        // A joint without a type attribute is passed over, not reported as being outside the list.
        if (!t || std::find(types.begin(), types.end(), std::string(t)) != types.end()) continue;
        const char* n = e->Attribute("name");
        name = std::string(robot ? robot : "") + "::" + (n ? n : "");
        type = t;
        line = e->GetLineNum();
        return true;
    }
    return false;
}

bool XmlLines::urdfColour(const std::string& link, double rgb[3]) const {
    const tinyxml2::XMLElement* root = wellFormed_ ? doc_->xml.RootElement() : nullptr;
    if (!root) return false;
    // Reads the <color> child's rgba text. Three numbers are enough, as in "1 0 0", and a fourth
    // is read but dropped. rgb holds a colour only when this returns true.
    auto colourOf = [&](const tinyxml2::XMLElement* material) {
        const tinyxml2::XMLElement* c = material ? material->FirstChildElement("color") : nullptr;
        const char* text = c ? c->Attribute("rgba") : nullptr;
        double a = 1;
        return text && std::sscanf(text, "%lf %lf %lf %lf", &rgb[0], &rgb[1], &rgb[2], &a) >= 3;
    };
    for (const tinyxml2::XMLElement* l = root->FirstChildElement("link"); l;
         l = l->NextSiblingElement("link")) {
        const char* n = l->Attribute("name");
        if (!n || link != n) continue;
        for (const tinyxml2::XMLElement* v = l->FirstChildElement("visual"); v;
             v = v->NextSiblingElement("visual")) {
            const tinyxml2::XMLElement* material = v->FirstChildElement("material");
            if (!material) continue;
            if (colourOf(material)) return true;
            const char* named = material->Attribute("name");
            // A material without a usable colour of its own may refer by name to one declared
            // directly under the root. Testing `named` in the condition skips the search for a
            // material that has no name.
            for (const tinyxml2::XMLElement* m = root->FirstChildElement("material"); named && m;
                 m = m->NextSiblingElement("material"))
                if (m->Attribute("name") && std::string(named) == m->Attribute("name") && colourOf(m))
                    return true;
        }
        // The first link of that name settles the answer; later links of the same name are not
        // searched.
        return false;
    }
    return false;
}

}  // namespace scene
