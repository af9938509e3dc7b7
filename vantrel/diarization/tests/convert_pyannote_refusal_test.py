#!/usr/bin/python3
"""The converter refuses a checkpoint it would turn into a wrong model: a weight left over, a weight
missing, or another class than the one named; each with exit status 1 and a message naming it.
Usage: convert_pyannote_refusal_test.py CONVERTER REFERENCE_DIR"""
import importlib.util, os, subprocess, sys, tempfile
import torch

converter, reference = sys.argv[1], sys.argv[2]
spec = importlib.util.spec_from_file_location("convert_pyannote", converter)
convert = importlib.util.module_from_spec(spec)
spec.loader.exec_module(convert)
state, hparams = convert.load_checkpoint(os.path.join(reference, "segmentation"), "PyanNet")


def checkpoint(folder, state, architecture="PyanNet"):
    os.makedirs(folder, exist_ok=True)
    torch.save({"state_dict": state, "hyper_parameters": hparams,
                "pyannote.audio": {"architecture": {"class": architecture}}}, os.path.join(folder, "pytorch_model.bin"))
    return folder


failures = 0
with tempfile.TemporaryDirectory() as work:
    extra = dict(state, **{"lstm.weight_ih_l4": torch.zeros(1)})
    missing = {k: v for k, v in state.items() if k != "classifier.bias"}
    cases = [("a weight left over", checkpoint(os.path.join(work, "extra"), extra), "lstm.weight_ih_l4"),
             ("a weight missing", checkpoint(os.path.join(work, "missing"), missing), "classifier.bias"),
             ("another class", checkpoint(os.path.join(work, "other"), state, "SSeRiouSS"), "SSeRiouSS")]
    for name, folder, named in cases:
        run = subprocess.run([sys.executable, converter, folder, os.path.join(reference, "embedding"),
                              os.path.join(reference, "plda"), os.path.join(work, "out-" + os.path.basename(folder))],
                             capture_output=True, text=True)
        if run.returncode != 1 or named not in run.stderr:
            print(f"FAIL {name}: status {run.returncode}, stderr {run.stderr.strip()[-300:]!r}")
            failures += 1
        else:
            print(f"ok {name}: {run.stderr.strip()}")
print(f"{3 - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
