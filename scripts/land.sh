#!/usr/bin/env bash
# land.sh: from a helper's worktree, rebase its branch on main and move main
# forward to it (fast-forward only), one lander at a time.
set -euo pipefail
branch="$(git rev-parse --abbrev-ref HEAD)"
main_tree="${TOVANA_MAIN_TREE:-/work/main}"
exec 9>/tmp/tovana-land.lock
flock 9
git rebase main
git -C "$main_tree" merge --ff-only "$branch"
echo "landed $branch at $(git rev-parse --short HEAD)"
