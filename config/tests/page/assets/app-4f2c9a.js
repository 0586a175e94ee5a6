// Stand-in script: a little of everything a built page carries, including non-ASCII text.
const css = ":host{display:block;container-type:inline-size}";
const label = "Opening files… – “quoted” ✓ 𝄞";
document.querySelector("[data-korvelle]")?.attachShadow({ mode: "open" }).append(label + css);
