# fail TEXT: the test fails with TEXT.
fail() { echo "$*" >&2; exit 1; }

# Sourced by the README tests: readme_block README NAME prints the lines strictly between the markers
# "<!-- NAME: begin -->" and "<!-- NAME: end -->", without the code fence lines, and fails (with a
# message) when the markers are missing or hold nothing.
readme_block() {
  local readme=$1 name=$2 text
  local begin="<!-- $name: begin -->" end="<!-- $name: end -->"
  text=$(awk -v b="$begin" -v e="$end" '
    $0 == e { inside = 0; closed = 1 }
    inside && !/^```/ { print }
    $0 == b { inside = 1; found = 1 }
    END { if (!found || !closed) exit 1 }' "$readme") ||
    { echo "README.md has no lines '$begin' ... '$end'" >&2; return 1; }
  if [ -z "$text" ]; then
    echo "README.md has nothing between '$begin' and '$end'" >&2
    return 1
  fi
  printf '%s\n' "$text"
}
