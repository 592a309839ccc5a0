/*
 * Draws an element list with one instanced call per shape and pass where it can, and record by
 * record otherwise. initBatches() needs a current GL context: it loads the entry points, links the
 * program, then fills one static mesh per shape. dessineListe() copies a list's instances to the
 * GPU only when its version changes, then walks the segments in order, switching between the
 * program and the element drawing functions. The GL names are kept in globals here and belong to
 * the context that was current at initialisation.
 */
#include "gl/batches.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gl/drawing.h"
#include "gl/mesh_drawing.h"
#include "math/meshes.h"

namespace {

// The GL entry points batched drawing needs beyond OpenGL 1.1.
struct Functions {
    PFNGLGENBUFFERSPROC genBuffers;
    PFNGLBINDBUFFERPROC bindBuffer;
    PFNGLBUFFERDATAPROC bufferData;
    PFNGLCREATESHADERPROC createShader;
    PFNGLSHADERSOURCEPROC shaderSource;
    PFNGLCOMPILESHADERPROC compileShader;
    PFNGLGETSHADERIVPROC getShaderiv;
    PFNGLCREATEPROGRAMPROC createProgram;
    PFNGLATTACHSHADERPROC attachShader;
    PFNGLBINDATTRIBLOCATIONPROC bindAttribLocation;
    PFNGLLINKPROGRAMPROC linkProgram;
    PFNGLGETPROGRAMIVPROC getProgramiv;
    PFNGLUSEPROGRAMPROC useProgram;
    PFNGLGETUNIFORMLOCATIONPROC getUniformLocation;
    PFNGLUNIFORM1FPROC uniform1f;
    PFNGLENABLEVERTEXATTRIBARRAYPROC enableVertexAttribArray;
    PFNGLDISABLEVERTEXATTRIBARRAYPROC disableVertexAttribArray;
    PFNGLVERTEXATTRIBPOINTERPROC vertexAttribPointer;
    PFNGLVERTEXATTRIBDIVISORPROC vertexAttribDivisor;
    PFNGLDRAWELEMENTSINSTANCEDPROC drawElementsInstanced;
};

// Nothing is called through these pointers until loadFunctions() has returned true; after a failed
// load some of them may still be null.
Functions gl;

template <typename F>
bool load(F* out, const char* name) {
    *out = reinterpret_cast<F>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
    // GLX may return an address for a function the context does not support, so this test only
    // adds to the version and extension checks in loadFunctions().
    return *out != nullptr;
}

// True when the space-separated list names `name` whole.
bool listed(const char* list, const char* name) {
    const std::size_t n = std::strlen(name);
    // A match must be bounded by a space or an end of the list, so a longer name that merely
    // contains this one does not count. Testing at == list first avoids reading before the string,
    // and a null list gives false.
    for (const char* at = list; at != nullptr && (at = std::strstr(at, name)) != nullptr; at += n)
        if ((at == list || at[-1] == ' ') && (at[n] == '\0' || at[n] == ' ')) return true;
    return false;
}

// Loads the entry points: the core names from OpenGL 3.3 on, the
// GL_ARB_instanced_arrays ones for the instanced calls before it.
bool loadFunctions() {
    int major = 0, minor = 0;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // Only the leading numbers matter: "4.6.0" followed by other text gives 4 and 6. The string is
    // null when no context is current.
    if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
    // Version 2.1 is the first with GLSL 1.20, which both shaders declare; 2.0 is refused and 2.1
    // goes on to the extension check.
    if (major < 2 || (major == 2 && minor < 1)) return false;
    const bool core33 = major > 3 || (major == 3 && minor >= 3);
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!core33 && !listed(extensions, "GL_ARB_instanced_arrays")) return false;
    bool ok = load(&gl.genBuffers, "glGenBuffers") && load(&gl.bindBuffer, "glBindBuffer") &&
              load(&gl.bufferData, "glBufferData") && load(&gl.createShader, "glCreateShader") &&
              load(&gl.shaderSource, "glShaderSource") && load(&gl.compileShader, "glCompileShader") &&
              load(&gl.getShaderiv, "glGetShaderiv") && load(&gl.createProgram, "glCreateProgram") &&
              load(&gl.attachShader, "glAttachShader") &&
              load(&gl.bindAttribLocation, "glBindAttribLocation") &&
              load(&gl.linkProgram, "glLinkProgram") && load(&gl.getProgramiv, "glGetProgramiv") &&
              load(&gl.useProgram, "glUseProgram") && load(&gl.getUniformLocation, "glGetUniformLocation") &&
              load(&gl.uniform1f, "glUniform1f") &&
              load(&gl.enableVertexAttribArray, "glEnableVertexAttribArray") &&
              load(&gl.disableVertexAttribArray, "glDisableVertexAttribArray") &&
              load(&gl.vertexAttribPointer, "glVertexAttribPointer");
    // Both pairs of names take the same arguments, so they share the same pointers and the drawing
    // code need not know which was loaded.
    if (core33) {
        ok = ok && load(&gl.vertexAttribDivisor, "glVertexAttribDivisor") &&
             load(&gl.drawElementsInstanced, "glDrawElementsInstanced");
    } else {
        ok = ok && load(&gl.vertexAttribDivisor, "glVertexAttribDivisorARB") &&
             load(&gl.drawElementsInstanced, "glDrawElementsInstancedARB");
    }
    return ok;
}

// Attribute locations of the program.
enum Attribute : GLuint { A_VERTEX = 0, A_ROW0, A_ROW1, A_ROW2, A_SIZE, A_COLOUR, A_COUNT };

// The instance's frame rows turn the scaled mesh vertex into the world; the
// fixed-function matrices (the view and the projection) do the rest, as for
// the records drawn one by one. Colours arrive as they do for glColor3f:
// each byte over 255.
const char* const kVertexShader = R"(#version 120
attribute vec3 vertex;
attribute vec4 row0;
attribute vec4 row1;
attribute vec4 row2;
attribute vec3 size;
attribute vec4 colour;
uniform float scaling;  // 0: by size; 1: by size.x alone (balls); 2: cylinders
uniform float outline;  // 1: black, for the wire outline
varying vec4 shade;
void main() {
    vec3 v = vertex;
    if (scaling < 0.5) {
        v = v * size;
    } else if (scaling < 1.5) {
        v = v * size.x;
    } else {
        v = vec3(v.xy * size.x, v.z * size.y - 0.5 * size.y);
    }
    vec4 local = vec4(v, 1.0);
    gl_Position = gl_ModelViewProjectionMatrix * vec4(dot(row0, local), dot(row1, local), dot(row2, local), 1.0);
    shade = outline > 0.5 ? vec4(0.0, 0.0, 0.0, 1.0) : colour;
}
)";

const char* const kFragmentShader = R"(#version 120
varying vec4 shade;
void main() {
    gl_FragColor = shade;
}
)";

// Returns 0 on failure, which GL never uses as the name of a shader.
GLuint compile(GLenum kind, const char* source) {
    const GLuint shader = gl.createShader(kind);
    gl.shaderSource(shader, 1, &source, nullptr);
    gl.compileShader(shader);
    GLint ok = GL_FALSE;
    gl.getShaderiv(shader, GL_COMPILE_STATUS, &ok);
    return ok == GL_TRUE ? shader : 0;
}

GLuint program = 0;
GLint scalingAt = -1, outlineAt = -1;

bool buildProgram() {
    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (vertex == 0 || fragment == 0) return false;
    program = gl.createProgram();
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    const char* names[A_COUNT] = {"vertex", "row0", "row1", "row2", "size", "colour"};
    // Locations take effect at the link, so they are bound before it. The names must stay in the
    // order of Attribute: A_SIZE is 4, and names[4] is "size".
    for (GLuint a = 0; a < A_COUNT; ++a) gl.bindAttribLocation(program, a, names[a]);
    gl.linkProgram(program);
    GLint ok = GL_FALSE;
    gl.getProgramiv(program, GL_LINK_STATUS, &ok);
    scalingAt = gl.getUniformLocation(program, "scaling");
    outlineAt = gl.getUniformLocation(program, "outline");
    // A location of -1 means the linked program has no such active uniform; drawBatch() sets both,
    // so that counts as a failure too.
    return ok == GL_TRUE && scalingAt >= 0 && outlineAt >= 0;
}

// One shape's mesh in GL buffers: its vertices, and the outline's segments
// then the solid's triangles as indices into them.
struct GpuMesh {
    GLuint vertices = 0, indices = 0;
    // These count indices, not segments or triangles: 12 segments make 24 line indices.
    GLsizei lineIndices = 0, triangleIndices = 0;
    float scaling = 0;
};

GpuMesh meshes[BATCH_SHAPES];
GLuint instanceBuffers[BATCH_SHAPES];
// Starting at 0 means that a list of version 0 would be taken as already uploaded, so the first
// batched list needs another version.
unsigned long uploaded = 0;  // the version of the list in instanceBuffers

void buildMesh(GpuMesh* gpu, float scaling, const Mesh& mesh) {
    // Lines come first so that one index buffer serves both passes, the triangles starting right
    // after lineIndices entries.
    std::vector<std::uint32_t> indices = mesh.lines;
    indices.insert(indices.end(), mesh.triangles.begin(), mesh.triangles.end());
    gl.genBuffers(1, &gpu->vertices);
    gl.bindBuffer(GL_ARRAY_BUFFER, gpu->vertices);
    gl.bufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(float)),
                  mesh.vertices.data(), GL_STATIC_DRAW);
    gl.genBuffers(1, &gpu->indices);
    gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu->indices);
    gl.bufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                  indices.data(), GL_STATIC_DRAW);
    // While a buffer is bound, GL reads array pointers as offsets into it, so code that passes
    // ordinary pointers needs it unbound.
    gl.bindBuffer(GL_ARRAY_BUFFER, 0);
    gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gpu->lineIndices = static_cast<GLsizei>(mesh.lines.size());
    gpu->triangleIndices = static_cast<GLsizei>(mesh.triangles.size());
    gpu->scaling = scaling;
}

// The meshes of the element drawing functions (see drawing.cpp) at unit
// size; the cylinder's is moved back by half its length in the shader.
void buildMeshes() {
    // The second argument is the shader's scaling code and must agree with its tests at 0.5 and
    // 1.5.
    buildMesh(&meshes[BATCH_BOX], 0, unitCube());
    buildMesh(&meshes[BATCH_BALL], 1,
              unitSphere(WIRE_SPHERE_SLICES, WIRE_SPHERE_STACKS, SOLID_SPHERE_SLICES, SOLID_SPHERE_STACKS));
    // With size.y = 10, the shader takes a vertex at z = 0 to -5 and one at z = 1 to 5, so the
    // cylinder is centred on its frame's origin.
    buildMesh(&meshes[BATCH_CYLINDER], 2, unitCylinder(CYLINDER_SLICES, CYLINDER_STACKS));
}

// While this is false, dessineListe() stays on the path that uses none of the loaded functions.
bool ready = false;

void uploadInstances(const DrawList& list) {
    for (int s = 0; s < BATCH_SHAPES; ++s) {
        gl.bindBuffer(GL_ARRAY_BUFFER, instanceBuffers[s]);
        // This replaces the buffer's whole store, whatever its former size. A shape without
        // instances gets an empty store, which is never drawn from since its count is 0 in the
        // segments.
        gl.bufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.instances[s].size() * sizeof(Instance)),
                      list.instances[s].empty() ? nullptr : list.instances[s].data(), GL_STREAM_DRAW);
    }
    gl.bindBuffer(GL_ARRAY_BUFFER, 0);
    // Redrawing the same list in later frames then costs no upload.
    uploaded = list.version;
}

// Turns a byte offset into the pointer type GL expects when the data is in a bound buffer.
const void* at(std::size_t offset) {
    return reinterpret_cast<const void*>(offset);
}

// Draws `count` instances of `shape` from its `first`: outline, then solid.
void drawBatch(int shape, std::uint32_t first, std::uint32_t count) {
    const GpuMesh& mesh = meshes[shape];
    gl.bindBuffer(GL_ARRAY_BUFFER, mesh.vertices);
    // The pointer call records the buffer bound at that moment, so the mesh's buffer must be bound
    // here and the instance buffer only afterwards.
    gl.vertexAttribPointer(A_VERTEX, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), at(0));
    gl.bindBuffer(GL_ARRAY_BUFFER, instanceBuffers[shape]);
    // The draw call has no argument for a first instance, so the attribute pointers are moved
    // instead. With first = 5, row1 is read from 5 * sizeof(Instance) plus the offset of frame
    // plus 16 bytes.
    const std::size_t base = static_cast<std::size_t>(first) * sizeof(Instance);
    for (int row = 0; row < 3; ++row)
        gl.vertexAttribPointer(A_ROW0 + row, 4, GL_FLOAT, GL_FALSE, sizeof(Instance),
                               at(base + offsetof(Instance, frame) + row * 4 * sizeof(float)));
    gl.vertexAttribPointer(A_SIZE, 3, GL_FLOAT, GL_FALSE, sizeof(Instance),
                           at(base + offsetof(Instance, size)));
    // GL_TRUE scales each byte to the range 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
    gl.vertexAttribPointer(A_COLOUR, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Instance),
                           at(base + offsetof(Instance, colour)));
    gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indices);
    // Uniforms are set on the program in use, so drawBatches() must have called useProgram()
    // before this.
    gl.uniform1f(scalingAt, mesh.scaling);
    gl.uniform1f(outlineAt, 1.0f);
    gl.drawElementsInstanced(GL_LINES, mesh.lineIndices, GL_UNSIGNED_INT, at(0), static_cast<GLsizei>(count));
    gl.uniform1f(outlineAt, 0.0f);
    // The offset is in bytes: after 24 line indices the triangles start at 24 * 4 = 96.
    gl.drawElementsInstanced(GL_TRIANGLES, mesh.triangleIndices, GL_UNSIGNED_INT,
                             at(static_cast<std::size_t>(mesh.lineIndices) * sizeof(GLuint)),
                             static_cast<GLsizei>(count));
}

// Draws a segment's batches, the program and arrays set up around them.
void drawBatches(const Segment& segment) {
    // A segment holding only loose records or a hinge skips all the state changes below.
    bool any = false;
    for (int s = 0; s < BATCH_SHAPES; ++s) any = any || segment.count[s] > 0;
    if (!any) return;
    gl.useProgram(program);
    for (GLuint a = 0; a < A_COUNT; ++a) {
        gl.enableVertexAttribArray(a);
        // Divisor 0 moves the mesh vertex on with each index, while divisor 1 keeps the other
        // attributes the same for a whole instance.
        gl.vertexAttribDivisor(a, a == A_VERTEX ? 0 : 1);
    }
    for (int s = 0; s < BATCH_SHAPES; ++s)
        if (segment.count[s] > 0) drawBatch(s, segment.first[s], segment.count[s]);
    // Divisors and enabled arrays belong to the context, not the program, so they would otherwise
    // still apply to whatever is drawn next, such as the segment's hinge.
    for (GLuint a = 0; a < A_COUNT; ++a) {
        gl.vertexAttribDivisor(a, 0);
        gl.disableVertexAttribArray(a);
    }
    gl.bindBuffer(GL_ARRAY_BUFFER, 0);
    gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Program 0 brings back the fixed-function pipeline for the records drawn one by one.
    gl.useProgram(0);
}

// Draws one record through the element drawing functions.
void drawOne(const element_s& e) {
    // dessineElement() takes a pointer to a non-const element, so it gets a copy and the list
    // itself cannot be changed through it.
    element_s copy = e;
    dessineElement(&copy);
}

}  // namespace

// Returns false when the context lacks what batches need; dessineListe() can still be called then
// and draws record by record.
bool initBatches() {
    ready = loadFunctions() && buildProgram();
    if (!ready) return false;
    buildMeshes();
    // This only makes the names; uploadInstances() gives the buffers their contents.
    gl.genBuffers(BATCH_SHAPES, instanceBuffers);
    return true;
}

void dessineListe(const DrawList& list) {
    // A list laid out without batches can arrive even when the program is ready, so both are
    // tested. On this path mesh records go through drawOne() like the others.
    if (!ready || !list.batched) {
        for (const element_s& e : list.elements) drawOne(e);
        return;
    }
    // Only the versions are compared, so two lists with different instances must not share one.
    if (list.version != uploaded) uploadInstances(list);
    for (const Segment& segment : list.segments) {
        // The range is half open, and list.loose holds positions in list.elements: if loose[k] is
        // 7, the eighth element is drawn.
        for (std::uint32_t k = segment.looseBegin; k < segment.looseEnd; ++k) {
            const element_s& e = list.elements[list.loose[k]];
            // Mesh records are left to the call after the loop, which would otherwise draw them a
            // second time.
            if (e.type != quorel::TYPE_MESH) drawOne(e);
        }
        drawBatches(segment);
        // A negative hinge means none. It is drawn after its own segment's batches and before
        // anything of the next segment.
        if (segment.hinge >= 0) drawOne(list.elements[static_cast<std::size_t>(segment.hinge)]);
    }
    // Meshes have no outline, so where they come in the list does not show:
    // they are drawn together, lit once.
    dessineMaillages(list);
}
