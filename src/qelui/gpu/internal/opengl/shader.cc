// Shaders, programs, pipelines and uniform values of the OpenGL ES backend. Uniform
// buffers are plain memory; `BindUniforms` copies each value into the program with
// glUniform calls at the offsets the shader records' reflection gives.
#include <cstring>

#include "base/check.h"
#include "base/text.h"
#include "qelui/gpu/internal/opengl/backend.h"

namespace qelui::opengl {
namespace {

using plovik::Errorf;
using plovik::Result;

// Compiles the GLSL ES 1.00 text of `src`; a failure is wrapped with "opengl: " and the shader's
// name, so the error says which shader broke.
Result<gl::Shader> Compile(Backend* b, gl::Enum type, const driver::ShaderSources& src) {
  Result<gl::Shader> s = gl::CreateShader(b->funcs_, type, src.GLSL100ES);
  if (!s) return s.error().Wrap(fmt::format("opengl: {}", src.Name));
  return s;
}

}  // namespace

// The new object owns the compiled GL shader and keeps `src`, whose inputs, texture slots and
// uniform blocks `NewPipeline` reads later; on a compile error nothing is created.
Result<std::unique_ptr<driver::VertexShader>> Backend::NewVertexShader(
    const driver::ShaderSources& src) {
  Result<gl::Shader> s = Compile(this, GL_VERTEX_SHADER, src);
  if (!s) return s.error();
  return std::unique_ptr<driver::VertexShader>(std::make_unique<GLVertexShader>(this, *s, src));
}

Result<std::unique_ptr<driver::FragmentShader>> Backend::NewFragmentShader(
    const driver::ShaderSources& src) {
  Result<gl::Shader> s = Compile(this, GL_FRAGMENT_SHADER, src);
  if (!s) return s.error();
  return std::unique_ptr<driver::FragmentShader>(std::make_unique<GLFragmentShader>(this, *s, src));
}

// Deleted directly through the functions table, because `GLState` records no shader bindings.
GLVertexShader::~GLVertexShader() {
  backend_->funcs_.DeleteShader(obj_);
}

GLFragmentShader::~GLFragmentShader() {
  backend_->funcs_.DeleteShader(obj_);
}

// `obj_` stays invalid when `NewPipeline` returns before a link succeeds, so nothing is deleted
// then; deleting through `glstate_` also clears its cached current program.
GLProgram::~GLProgram() {
  if (obj_.Valid()) backend_->glstate_.DeleteProgram(backend_->funcs_, obj_);
}

// Resolves each uniform name to its location once, at pipeline creation, and keeps the buffer
// offset, type and element count beside it; `size` is the byte size every buffer must reach later.
void Uniforms::Setup(gl::Functions& f, gl::Program p, const driver::UniformBlockInfo& info) {
  locs.clear();
  for (const driver::UniformInfo& u : info.Locations)
    locs.push_back({f.GetUniformLocation(p, u.Name), u.Offset, u.Type, u.Size});
  size = info.Size;
}

// Copies each float vector from the raw buffer bytes into its uniform; glUniform calls act on the
// program in use. Example: offset 8 and size 3 read bytes 8 to 19 into v[0..2] and issue
// Uniform3f.
void Uniforms::Update(gl::Functions& f, const GLBuffer& buf) const {
  if (buf.size_ < size)
    plovik::internal::Fatal(
        fmt::format("uniform buffer too small, got {} need {}", buf.size_, size));
  for (const Location& l : locs) {
    // A location is invalid when the linked program has no active uniform of that name; such
    // entries are skipped, not reported.
    if (!l.uniform.Valid()) continue;
    PLOVIK_CHECK(l.typ == driver::ShaderDataType::kFloat && l.size >= 1 && l.size <= 4,
                 "unsupported uniform data type or size");
    float v[4] = {};
    PLOVIK_CHECK(l.offset >= 0 && static_cast<size_t>(l.offset + 4 * l.size) <= buf.data_.size(),
                 "uniform buffer too small");
    std::memcpy(v, &buf.data_[static_cast<size_t>(l.offset)], static_cast<size_t>(4 * l.size));
    switch (l.size) {
      case 1:
        f.Uniform1f(l.uniform, v[0]);
        break;
      case 2:
        f.Uniform2f(l.uniform, v[0], v[1]);
        break;
      case 3:
        f.Uniform3f(l.uniform, v[0], v[1], v[2]);
        break;
      default:
        f.Uniform4f(l.uniform, v[0], v[1], v[2], v[3]);
        break;
    }
  }
}

// Links the two shaders, sets sampler units and uniform locations, then checks the vertex layout
// against the shader inputs. Once `obj_` is set, a later error return lets `prog`'s destructor
// release the program.
Result<std::unique_ptr<driver::Pipeline>> Backend::NewPipeline(const driver::PipelineDesc& desc) {
  const GLVertexShader* vs = Own<const GLVertexShader>(desc.VertexShader);
  const GLFragmentShader* fs = Own<const GLFragmentShader>(desc.FragmentShader);
  PLOVIK_CHECK(vs != nullptr && fs != nullptr, "opengl: pipeline without shaders");
  gl::Functions& f = funcs_;
  auto prog = std::make_unique<GLProgram>(this);
  const gl::Program p = f.CreateProgram();
  if (!p.Valid()) return Errorf("opengl: glCreateProgram failed");
  f.AttachShader(p, vs->obj_);
  f.AttachShader(p, fs->obj_);
  // Attribute locations only take effect at the next link, so they are bound before LinkProgram.
  for (const driver::InputInfo& in : vs->src_.Inputs)
    f.BindAttribLocation(p, static_cast<gl::Attrib>(in.Location), in.Name);
  f.LinkProgram(p);
  if (f.GetProgrami(p, GL_LINK_STATUS) == 0) {
    std::string log = f.GetProgramInfoLog(p);
    // Trailing NUL bytes are dropped from the info log before the whitespace trim.
    while (!log.empty() && log.back() == '\0')
      log.pop_back();
    f.DeleteProgram(p);
    return Errorf("opengl: program link failed: {}", plovik::TrimSpace(log));
  }
  prog->obj_ = p;
  // Made current through the cache so the Uniform1i calls below reach this program; it stays
  // current afterwards.
  glstate_.UseProgram(f, p);
  for (const driver::ShaderSources* src : {&vs->src_, &fs->src_}) {
    for (const driver::TextureSlot& t : src->Textures) {
      const gl::Uniform u = f.GetUniformLocation(p, t.Name);
      if (u.Valid()) f.Uniform1i(u, t.Binding);
    }
  }
  prog->vert_uniforms_.Setup(f, p, vs->src_.Uniforms);
  prog->frag_uniforms_.Setup(f, p, fs->src_.Uniforms);

  const std::span<const driver::InputDesc> layout = desc.VertexLayout.Inputs;
  const std::span<const driver::InputInfo> inputs = vs->src_.Inputs;
  // Inputs are matched by position, so the layout must list them in the shader's order with the
  // same sizes.
  if (layout.size() != inputs.size())
    return Errorf("opengl: got {} inputs, expected {}", layout.size(), inputs.size());
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].Size != inputs[i].Size)
      return Errorf("opengl: data size mismatch for {:?}: got {} expected {}", inputs[i].Name,
                    layout[i].Size, inputs[i].Size);
  }
  auto pl = std::make_unique<GLPipeline>(std::move(prog));
  pl->inputs_.assign(inputs.begin(), inputs.end());
  pl->layout_.assign(layout.begin(), layout.end());
  pl->stride_ = desc.VertexLayout.Stride;
  pl->blend_ = desc.BlendDesc;
  pl->topology_ = desc.Topology;
  return std::unique_ptr<driver::Pipeline>(std::move(pl));
}

// Both stages read the same buffer, each at the offsets its own reflection gives, into the program
// of the pipeline bound last.
void Backend::BindUniforms(driver::Buffer* buf) {
  GLBuffer* b = Own<GLBuffer>(buf);
  PLOVIK_CHECK(b->typ_ & driver::kBindUniformData, "not a uniform buffer");
  PLOVIK_CHECK(state_.pipeline != nullptr, "opengl: uniforms without a pipeline");
  const GLProgram& p = *state_.pipeline->prog_;
  p.vert_uniforms_.Update(funcs_, *b);
  p.frag_uniforms_.Update(funcs_, *b);
}

Result<std::unique_ptr<driver::Program>> Backend::NewComputeProgram(
    const driver::ShaderSources& src) {
  // The shader records carry no compute form for OpenGL ES.
  Result<gl::Program> p = gl::CreateComputeProgram(funcs_, "");
  if (!p) return Errorf("{}: {}", src.Name, p.error().message());
  auto prog = std::make_unique<GLProgram>(this);
  prog->obj_ = *p;
  return std::unique_ptr<driver::Program>(std::move(prog));
}

}  // namespace qelui::opengl
