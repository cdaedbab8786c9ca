// Build-time generator of the renderer's shader records. Each source under this folder
// is written once with a few line macros (IN, VARYING, BEGIN_UNIFORMS / UNIFORM /
// END_UNIFORMS, SAMPLER, TEXTURE, FRAG_COLOR) and `#if MATERIAL_*` variant blocks. The
// generator expands them into GLSL ES 1.00 text with the reflection of its uniforms,
// inputs and textures (a C++ file of `driver::ShaderSources` constants), and into
// Vulkan GLSL 4.50 files for compiling to SPIR-V.
//
//   shadergen <out.cc> <vulkan_dir> <src_dir> <Symbol>=<file>[:<VARIANT>]...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Field {
  std::string name, type;
  int a = 0;  // location, offset or binding
};

int Components(const std::string& type) {
  if (type == "float") return 1;
  if (type == "vec2") return 2;
  if (type == "vec3") return 3;
  if (type == "vec4") return 4;
  std::cerr << "shadergen: unsupported type " << type << "\n";
  std::exit(1);
}

struct Shader {
  std::string symbol, file, variant;
  bool vertex = false;
  std::vector<std::string> lines;  // the active lines of the source
  std::vector<Field> inputs, uniforms, samplers;
  std::string es, vk;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "shadergen: cannot read " << path << "\n";
    std::exit(1);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps the lines of the active variant blocks; `#if NAME` is true only for the variant.
void Select(Shader& s, const std::string& text) {
  static const std::regex kIf(R"(^\s*#if\s+(\w+)\s*$)");
  static const std::regex kEndif(R"(^\s*#endif\s*$)");
  std::istringstream in(text);
  std::string line;
  std::vector<bool> active;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kIf)) {
      active.push_back(m[1] == s.variant);
      continue;
    }
    if (std::regex_match(line, kEndif)) {
      if (active.empty()) {
        std::cerr << "shadergen: " << s.file << ": #endif without #if\n";
        std::exit(1);
      }
      active.pop_back();
      continue;
    }
    bool on = true;
    for (bool a : active)
      on = on && a;
    if (on) s.lines.push_back(line);
  }
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

void Expand(Shader& s) {
  static const std::regex kIn(R"(^\s*IN\(\s*(\d+)\s*,\s*(\w+)\s+(\w+)\s*\);\s*$)");
  static const std::regex kVarying(R"(^\s*VARYING\(\s*(\d+)\s*,\s*(\w+)\s+(\w+)\s*\);\s*$)");
  static const std::regex kUniform(R"(^\s*UNIFORM\(\s*(\d+)\s*,\s*(\w+)\s+(\w+)\s*\);\s*$)");
  static const std::regex kSampler(R"(^\s*SAMPLER\(\s*(\d+)\s*,\s*(\w+)\s*\);\s*$)");
  std::ostringstream es, vk;
  es << "#version 100\n";
  if (s.vertex) {
    es << "precision highp float;\n";
  } else {
    es << "#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\n"
          "precision mediump float;\n#endif\n";
  }
  vk << "#version 450\n";
  if (!s.vertex) vk << "layout(location = 0) out vec4 fragColor;\n";
  for (const std::string& line : s.lines) {
    std::smatch m;
    if (std::regex_match(line, m, kIn)) {
      s.inputs.push_back({m[3], m[2], std::stoi(m[1])});
      es << "attribute " << m[2] << " " << m[3] << ";\n";
      vk << "layout(location = " << m[1] << ") in " << m[2] << " " << m[3] << ";\n";
    } else if (std::regex_match(line, m, kVarying)) {
      es << "varying " << m[2] << " " << m[3] << ";\n";
      vk << "layout(location = " << m[1] << ") " << (s.vertex ? "out " : "in ") << m[2] << " "
         << m[3] << ";\n";
    } else if (std::regex_match(line, m, kUniform)) {
      s.uniforms.push_back({m[3], m[2], std::stoi(m[1])});
      es << "uniform " << m[2] << " " << m[3] << ";\n";
      vk << "  layout(offset = " << m[1] << ") " << m[2] << " " << m[3] << ";\n";
    } else if (std::regex_match(line, m, kSampler)) {
      s.samplers.push_back({m[2], "sampler2D", std::stoi(m[1])});
      es << "uniform sampler2D " << m[2] << ";\n";
      vk << "layout(set = 0, binding = " << m[1] << ") uniform sampler2D " << m[2] << ";\n";
    } else if (line.find("BEGIN_UNIFORMS") != std::string::npos) {
      vk << "layout(push_constant) uniform Uniforms {\n";
    } else if (line.find("END_UNIFORMS") != std::string::npos) {
      vk << "};\n";
    } else {
      es << Replace(Replace(line, "TEXTURE(", "texture2D("), "FRAG_COLOR", "gl_FragColor") << "\n";
      vk << Replace(Replace(line, "TEXTURE(", "texture("), "FRAG_COLOR", "fragColor") << "\n";
    }
  }
  s.es = es.str();
  s.vk = vk.str();
}

// The bytes the uniform block must hold: its last field's end, rounded up to 16.
int BlockSize(const Shader& s) {
  int end = 0;
  for (const Field& f : s.uniforms)
    end = std::max(end, f.a + 4 * Components(f.type));
  return (end + 15) / 16 * 16;
}

void Emit(std::ostream& out, const Shader& s) {
  const std::string& n = s.symbol;
  if (!s.uniforms.empty()) {
    out << "constexpr driver::UniformInfo " << n << "Uniforms[] = {\n";
    for (const Field& f : s.uniforms)
      out << "    {\"" << f.name << "\", driver::ShaderDataType::kFloat, " << Components(f.type)
          << ", " << f.a << "},\n";
    out << "};\n";
  }
  if (!s.inputs.empty()) {
    out << "constexpr driver::InputInfo " << n << "Inputs[] = {\n";
    for (const Field& f : s.inputs)
      out << "    {\"" << f.name << "\", " << f.a << ", driver::ShaderDataType::kFloat, "
          << Components(f.type) << "},\n";
    out << "};\n";
  }
  if (!s.samplers.empty()) {
    out << "constexpr driver::TextureSlot " << n << "Textures[] = {\n";
    for (const Field& f : s.samplers)
      out << "    {\"" << f.name << "\", " << f.a << "},\n";
    out << "};\n";
  }
  out << "constexpr char " << n << "ES[] = R\"glsl(" << s.es << ")glsl\";\n\n";
}

void EmitRecord(std::ostream& out, const Shader& s) {
  const std::string& n = s.symbol;
  out << "const driver::ShaderSources " << n << " = {\n    \"" << s.file << "\",\n    {},\n    "
      << n << "ES,\n    {" << (s.uniforms.empty() ? "{}" : n + "Uniforms") << ", " << BlockSize(s)
      << "},\n    " << (s.inputs.empty() ? "{}" : n + "Inputs") << ",\n    "
      << (s.samplers.empty() ? "{}" : n + "Textures") << ",\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr
        << "usage: shadergen <out.cc> <vulkan_dir> <src_dir> <Symbol>=<file>[:<VARIANT>]...\n";
    return 2;
  }
  const std::string out_cc = argv[1], vk_dir = argv[2], src_dir = argv[3];
  std::vector<Shader> shaders;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('='), colon = arg.find(':');
    Shader s;
    s.symbol = arg.substr(0, eq);
    s.file = arg.substr(eq + 1, colon == std::string::npos ? std::string::npos : colon - eq - 1);
    if (colon != std::string::npos) s.variant = arg.substr(colon + 1);
    s.vertex = s.file.ends_with(".vert");
    Select(s, ReadFile(src_dir + "/" + s.file));
    Expand(s);
    std::string vk_name = s.file;
    if (!s.variant.empty()) vk_name.insert(vk_name.rfind('.'), "_" + s.variant);
    std::ofstream vk(vk_dir + "/" + vk_name);
    vk << s.vk;
    shaders.push_back(std::move(s));
  }
  std::ofstream out(out_cc);
  out << "// Generated by shadergen from the sources in qelui/gpu/shaders. Do not edit.\n"
         "#include \"qelui/gpu/shaders.h\"\n\nnamespace qelui::gpu::shaders {\nnamespace {\n\n";
  for (const Shader& s : shaders)
    Emit(out, s);
  out << "}  // namespace\n\n";
  for (const Shader& s : shaders)
    EmitRecord(out, s);
  out << "}  // namespace qelui::gpu::shaders\n";
  return out ? 0 : 1;
}
