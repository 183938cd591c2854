"""Shared helpers of the CPython oracle scripts: run the fe_dump tool over many sources."""

import subprocess

SEP = "\n\x1e\n"


def run_batch(dump, mode, sources):
    """Answers of `fe_dump --batch MODE` for each source, in order."""
    data = SEP.join(sources).encode("utf-8", "surrogateescape")
    out = subprocess.run([dump, "--batch", mode], input=data, stdout=subprocess.PIPE, check=True,
                         timeout=600).stdout.decode("utf-8", "replace")
    answers = out.split("\x1e\n")
    if answers and answers[-1] == "":
        answers.pop()
    assert len(answers) == len(sources), (len(answers), len(sources))
    return answers
