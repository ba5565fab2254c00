#!/usr/bin/env python3
"""scripts/run builds with the number of compiler jobs that the user asks for.

The script is copied into a scratch tree beside a setup step that does nothing, and a cmake
that only records its arguments is put first on PATH; the build call's "-j" is read back."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run")


def write_exe(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class RunJobs(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="run jobs ")
        os.makedirs(os.path.join(self.root, "scripts"))
        os.makedirs(os.path.join(self.root, "bin"))
        shutil.copy(RUN, os.path.join(self.root, "scripts", "run"))
        write_exe(os.path.join(self.root, "scripts", "setup"), "#!/bin/sh\nexit 0\n")
        self.log = os.path.join(self.root, "cmake.log")
        write_exe(os.path.join(self.root, "bin", "cmake"),
                  '#!/bin/sh\nprintf "%s\\n" "$*" >> "' + self.log + '"\nexit 0\n')

    def tearDown(self):
        shutil.rmtree(self.root)

    def run_script(self, args, env_jobs=None):
        env = dict(os.environ)
        env["PATH"] = os.path.join(self.root, "bin") + os.pathsep + env["PATH"]
        env.pop("CMAKE_BUILD_PARALLEL_LEVEL", None)
        if env_jobs is not None:
            env["CMAKE_BUILD_PARALLEL_LEVEL"] = env_jobs
        return subprocess.run([os.path.join(self.root, "scripts", "run"), "--service-origin",
                               "https://service.test"] + args, env=env, capture_output=True,
                              text=True, timeout=60)

    def build_jobs(self):
        with open(self.log) as f:
            builds = [line.split() for line in f if line.startswith("--build")]
        self.assertEqual(len(builds), 1, builds)
        words = builds[0]
        return int(words[words.index("-j") + 1])

    def test_the_asked_number_is_used(self):
        cases = [([], "2", 2), (["--jobs", "3"], None, 3), (["--jobs=1"], "5", 1), (["-j", "3"], "2", 3)]
        for args, env_jobs, expected in cases:
            with self.subTest(args=args, env=env_jobs):
                if os.path.exists(self.log):
                    os.remove(self.log)
                self.run_script(args, env_jobs)
                self.assertEqual(self.build_jobs(), expected)

    def test_without_a_setting_at_most_one_per_core(self):
        self.run_script([])
        self.assertTrue(1 <= self.build_jobs() <= os.cpu_count())

    def test_a_bad_number_is_refused_before_anything_runs(self):
        for args, env_jobs in ((["--jobs=0"], None), (["--jobs", "x"], None), ([], "-2")):
            with self.subTest(args=args, env=env_jobs):
                result = self.run_script(args, env_jobs)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("jobs", result.stderr)
                self.assertFalse(os.path.exists(self.log))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
