// Mesh files written by the tests themselves: a box in every format read,
// with known extents, colours and units.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace meshfixtures {

using Point = std::array<double, 3>;
using Triangle = std::array<int, 3>;

// The eight corners of a box from the origin to `size`, and its twelve
// triangles, counter-clockwise seen from outside.
inline std::vector<Point> boxCorners(const Point& size) {
    std::vector<Point> c;
    // The bits of i choose the far side per axis: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5
    // (binary 101) is {size x, 0, size z}. The index table in boxTriangles depends on this
    // numbering.
    for (int i = 0; i < 8; ++i) c.push_back({i & 1 ? size[0] : 0, i & 2 ? size[1] : 0, i & 4 ? size[2] : 0});
    return c;
}

// Two triangles per face, in the order z = 0, z = top, y = 0, y = far, x = 0, x = far. For {0, 2,
// 1} the edges run along +y, then +x from corner 0, and their cross product points to -z, out of
// the box. Swapping two indices of a triangle would turn it inward.
inline std::vector<Triangle> boxTriangles() {
    return {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
}

// STL has no shared vertices, so the 8 corners are written out as 36 vertex lines, three per
// facet.
inline std::string asciiStl(const Point& size) {
    const auto c = boxCorners(size);
    std::ostringstream s;
    s << "solid box\n";
    for (const auto& t : boxTriangles()) {
        // The normal is left at zero, so only the order of the vertices says which way a facet
        // faces.
        s << "  facet normal 0 0 0\n    outer loop\n";
        // The stream keeps its default of six significant digits, so sizes that need more are
        // rounded in the text.
        for (int k : t) s << "      vertex " << c[k][0] << " " << c[k][1] << " " << c[k][2] << "\n";
        s << "    endloop\n  endfacet\n";
    }
    s << "endsolid box\n";
    return s.str();
}

// Appends the least significant byte first whatever the host's byte order: 12 becomes the bytes 0c
// 00 00 00.
inline void putU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

inline void putF32(std::string& s, float f) {
    std::uint32_t bits;
    // Copying the bytes gives the float's bit pattern without an aliasing cast; putU32 then fixes
    // the byte order.
    std::memcpy(&bits, &f, 4);
    putU32(s, bits);
}

// A binary STL box; `header` starts its 80-byte header (some exporters
// write "solid" there, as ASCII files begin).
inline std::string binaryStl(const Point& size, const std::string& header = "binary box") {
    const auto c = boxCorners(size);
    const auto tris = boxTriangles();
    std::string s(80, ' ');
    // The header may have at most 80 characters. A longer one would make the string grow and push
    // the triangle count away from byte 80, where readers look for it.
    s.replace(0, header.size(), header);
    // The count follows the header directly, so the whole file is 80 + 4 + 12 * 50 = 684 bytes.
    putU32(s, static_cast<std::uint32_t>(tris.size()));
    for (const auto& t : tris) {
        // Zero normal, as in asciiStl: the winding alone gives the facing.
        for (int k = 0; k < 3; ++k) putF32(s, 0);
        for (int k : t)
            for (int j = 0; j < 3; ++j) putF32(s, static_cast<float>(c[k][j]));
        // These two bytes are the facet's attribute count. They bring a record to 12 floats plus 2
        // bytes, 50 in all; without them the following records would be read out of step.
        s.push_back(0);
        s.push_back(0);
    }
    return s;
}

// An OBJ box whose faces use the material `material` of `mtl`.
inline std::string obj(const Point& size, const std::string& mtl, const std::string& material) {
    std::ostringstream s;
    // The library is named without a folder, so the material file has to be written beside the OBJ
    // under exactly this name.
    s << "mtllib " << mtl << "\no box\n";
    for (const auto& p : boxCorners(size)) s << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    s << "usemtl " << material << "\n";
    // OBJ counts vertices from 1, hence the + 1: the triangle {0, 2, 1} is written as "f 1 3 2".
    for (const auto& t : boxTriangles()) s << "f " << t[0] + 1 << " " << t[1] + 1 << " " << t[2] + 1 << "\n";
    return s.str();
}

// The name given here must equal the one passed to obj(), or its usemtl finds no material. An
// empty texture leaves the map_Kd line out altogether.
inline std::string mtl(const std::string& material, float r, float g, float b,
                       const std::string& texture = "") {
    std::ostringstream s;
    s << "newmtl " << material << "\nKa 0 0 0\nKd " << r << " " << g << " " << b << "\nd 1\n";
    if (!texture.empty()) s << "map_Kd " << texture << "\n";
    return s.str();
}

// A COLLADA box of `size` in the file's units, `meter` metres each, with
// `upAxis` (empty: no <up_axis>), a diffuse colour, under a node that moves
// it by `offset` (in the file's units).
inline std::string collada(const Point& size, double meter, const std::string& upAxis,
                           const Point& offset = {0, 0, 0}) {
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
         "  <asset><unit name=\"u\" meter=\""
      << meter << "\"/>";
    // Leaving the element out differs from naming an axis: the reader then has to apply COLLADA's
    // own default, Y_UP.
    if (!upAxis.empty()) s << "<up_axis>" << upAxis << "</up_axis>";
    // The colour is reached through a chain of ids: the triangles' symbol "m" is bound in the
    // scene node to material "blue", which instances effect "fx" with diffuse 0 0 1. Renaming one
    // link breaks the colour.
    s << "</asset>\n"
         "  <library_effects><effect id=\"fx\"><profile_COMMON><technique sid=\"t\"><phong>"
         "<diffuse><color>0 0 1 "
         "1</color></diffuse></phong></technique></profile_COMMON></effect></library_effects>\n"
         "  <library_materials><material id=\"blue\"><instance_effect "
         "url=\"#fx\"/></material></library_materials>\n"
         "  <library_geometries><geometry id=\"g\"><mesh>\n"
         "    <source id=\"p\"><float_array id=\"pa\" count=\"24\">";
    // Eight corners of three numbers make the 24 values declared in the float_array's count.
    for (const auto& p : boxCorners(size)) s << p[0] << " " << p[1] << " " << p[2] << " ";
    s << "</float_array>\n"
         "      <technique_common><accessor source=\"#pa\" count=\"8\" stride=\"3\"><param name=\"X\" "
         "type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
         "type=\"float\"/></accessor></technique_common></source>\n"
         "    <vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>\n"
         "    <triangles count=\"12\" material=\"m\"><input semantic=\"VERTEX\" source=\"#v\" "
         "offset=\"0\"/><p>";
    for (const auto& t : boxTriangles()) s << t[0] << " " << t[1] << " " << t[2] << " ";
    s << "</p></triangles>\n"
         "  </mesh></geometry></library_geometries>\n"
         "  <library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><translate>"
      << offset[0] << " " << offset[1] << " " << offset[2]
      << "</translate><instance_geometry url=\"#g\"><bind_material><technique_common>"
         "<instance_material symbol=\"m\" target=\"#blue\"/></technique_common></bind_material>"
         "</instance_geometry></node></visual_scene></library_visual_scenes>\n"
         "  <scene><instance_visual_scene url=\"#s\"/></scene>\n"
         "</COLLADA>\n";
    return s.str();
}

// Packs three input bytes into 24 bits and emits four characters of 6 bits. A lone "M" (0x4d)
// gives indices 19 and 16 and then padding: "TQ==".
inline std::string base64(const std::string& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // The cast to an unsigned byte matters: a negative char would be sign-extended and, in the
        // later bytes, overwrite the bits already placed above it.
        std::uint32_t v = static_cast<std::uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<std::uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<std::uint8_t>(in[i + 2]);
        out.push_back(a[v >> 18 & 63]);
        out.push_back(a[v >> 12 & 63]);
        out.push_back(i + 1 < in.size() ? a[v >> 6 & 63] : '=');
        out.push_back(i + 2 < in.size() ? a[v & 63] : '=');
    }
    return out;
}

// A glTF 2.0 box (its buffer inline, base64) with a base colour factor.
inline std::string gltf(const Point& size) {
    // The buffer holds 8 * 3 floats (96 bytes), then 36 two-byte indices (72 bytes), 168 in all.
    // The two buffer views are cut from it by the sizes measured on the way.
    std::string buffer;
    for (const auto& p : boxCorners(size))
        for (double x : p) putF32(buffer, static_cast<float>(x));
    const std::size_t positionBytes = buffer.size();
    for (const auto& t : boxTriangles())
        for (int k : t) {
            // A corner number is at most 7, so it fits the low byte, and the zero after it
            // completes a little-endian 16-bit index.
            buffer.push_back(static_cast<char>(k));
            buffer.push_back(0);
        }
    const std::size_t indexBytes = buffer.size() - positionBytes;
    std::ostringstream s;
    // The accessors must agree with the buffer: 5126 is float and 5123 unsigned short. The
    // position bounds are written as 0 to size, which holds only for sizes that are not negative.
    s << "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
         "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,\"material\":0}]}],"
         "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0,1,0,1]}}],"
         "\"buffers\":[{\"byteLength\":"
      << buffer.size() << ",\"uri\":\"data:application/octet-stream;base64," << base64(buffer)
      << "\"}],\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" << positionBytes
      << "},{\"buffer\":0,\"byteOffset\":" << positionBytes << ",\"byteLength\":" << indexBytes
      << "}],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":8,\"type\":\"VEC3\",\"min\":["
         "0,0,0],"
         "\"max\":["
      << size[0] << "," << size[1] << "," << size[2]
      << "]},{\"bufferView\":1,\"componentType\":5123,\"count\":36,\"type\":\"SCALAR\"}]}";
    return s.str();
}

// The commented-out <name> comes before the real one, so a reader that merely searches the text
// for the first <name> would return "not_this". The name is inserted unescaped and must hold no
// XML special characters.
inline std::string packageXml(const std::string& name) {
    return "<?xml version=\"1.0\"?>\n<!-- <name>not_this</name> -->\n<package format=\"2\">\n  <name>" +
           name + "</name>\n  <version>1.0.0</version>\n</package>\n";
}

}  // namespace meshfixtures
