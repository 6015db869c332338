#!/usr/bin/env python3
"""Makes the tests' fixture repositories with the real git, as bare repositories in DEST:

  leaf.git    leaf.txt; commits "leaf one" (tag v1) and "leaf two"
  extra.git   extra.txt; one commit
  middle.git  middle.txt and the submodule deps/leaf (../leaf.git) pinned at "leaf one";
              annotated tag v2.0
  top.git     README.md, "docs/naïve résumé.txt" and three submodules: libs/middle
              (../middle.git, which nests deps/leaf), libs/extra (../extra.git) and
              "libs/ünïcödé" (../leaf.git at "leaf two"); first commit tagged v0.9, the
              second (README.md changed) annotated tag v1.0.0

Submodule addresses are relative, so they resolve to DEST wherever it is; cloning them needs
git's file protocol allowed (protocol.file.allow=always) in the cloning git's settings.
Names, dates and contents are fixed, so the commit ids are the same on every run.
Prints "KEY COMMIT" lines: leaf.first, leaf, extra, middle, top.first, top.
"""
import os
import shutil
import subprocess
import sys

dest = os.path.abspath(sys.argv[1])
work = os.path.join(dest, "work")
clock = [1700000000]
env = dict(os.environ, GIT_AUTHOR_NAME="Fixture", GIT_AUTHOR_EMAIL="fixture@example.invalid",
           GIT_COMMITTER_NAME="Fixture", GIT_COMMITTER_EMAIL="fixture@example.invalid",
           GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull, GIT_TERMINAL_PROMPT="0")
ids = {}


def git(cwd, *args):
    result = subprocess.run(["git", "-c", "protocol.file.allow=always", "-c", "init.defaultBranch=main", *args],
                            cwd=cwd, env=env, check=True, capture_output=True, text=True)
    return result.stdout.strip()


def write(repo, name, text):
    path = os.path.join(repo, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def commit(repo, message):
    clock[0] += 60
    env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = "%d +0000" % clock[0]
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", message)
    return git(repo, "rev-parse", "HEAD")


def new_repo(name):
    """An empty bare repository DEST/NAME.git and a work clone of it, whose origin it is."""
    git(dest, "init", "-q", "--bare", name + ".git")
    repo = os.path.join(work, name)
    git(work, "clone", "-q", os.path.join(dest, name + ".git"), name)
    return repo


def publish(repo):
    git(repo, "push", "-q", "--tags", "origin", "main")


def pin(repo, path, commit_id):
    git(os.path.join(repo, path), "checkout", "-q", commit_id)


def main():
    os.makedirs(work)

    leaf = new_repo("leaf")
    write(leaf, "leaf.txt", "one\n")
    ids["leaf.first"] = commit(leaf, "leaf one")
    git(leaf, "tag", "v1")
    write(leaf, "leaf.txt", "two\n")
    ids["leaf"] = commit(leaf, "leaf two")
    publish(leaf)

    extra = new_repo("extra")
    write(extra, "extra.txt", "extra\n")
    ids["extra"] = commit(extra, "extra")
    publish(extra)

    middle = new_repo("middle")
    write(middle, "middle.txt", "middle\n")
    git(middle, "submodule", "add", "-q", "../leaf.git", "deps/leaf")
    pin(middle, "deps/leaf", ids["leaf.first"])
    ids["middle"] = commit(middle, "middle with leaf one")
    git(middle, "tag", "-a", "-m", "middle 2.0", "v2.0")
    publish(middle)

    top = new_repo("top")
    write(top, "README.md", "top\n")
    write(top, "docs/naïve résumé.txt", "non-ASCII path\n")
    git(top, "submodule", "add", "-q", "../middle.git", "libs/middle")
    git(top, "submodule", "add", "-q", "../extra.git", "libs/extra")
    git(top, "submodule", "add", "-q", "../leaf.git", "libs/ünïcödé")
    ids["top.first"] = commit(top, "top with submodules")
    git(top, "tag", "v0.9")
    write(top, "README.md", "top, second version\n")
    ids["top"] = commit(top, "top two")
    git(top, "tag", "-a", "-m", "top 1.0.0", "v1.0.0")
    publish(top)

    shutil.rmtree(work)
    for key, value in ids.items():
        print(key, value)


if __name__ == "__main__":
    main()
