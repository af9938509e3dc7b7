#!/usr/bin/env python3
"""Pins the model sets of transcription/models/model_sets.json to what their makers publish.

For every set of the catalogue it asks the model hub (HF_ENDPOINT, else https://huggingface.co)
for the revision its track names ("main" unless the set says otherwise) and for the size and
SHA-256 of each of the set's files: a large (LFS) file's digest is the hub's own, a small file is
downloaded and hashed. A set whose source is PyPI is pinned from PyPI's JSON API (or, where only
the package index answers, from its JSON form). A set the hub refuses (401, 403, 404) keeps its
repository and file names and loses its pin: the recorder then resolves it from the hub's API at
install time. Everything else in the catalogue (names, makers, the jobs' chains and their
requirements) is kept as it is. Re-run it to move the pins; commit what it writes.

    python3 scripts/pin_model_sets.py            # rewrite the catalogue in place
    python3 scripts/pin_model_sets.py --check    # only say what would move
"""

import argparse
import hashlib
import io
import json
import os
import pathlib
import sys
import urllib.error
import urllib.parse
import urllib.request
import zipfile

CATALOGUE = pathlib.Path(__file__).resolve().parent.parent / "transcription" / "models" / "model_sets.json"
REFUSED = (401, 403, 404)


class Refused(Exception):
    def __init__(self, status, url):
        super().__init__(f"HTTP {status} for {url}")
        self.status = status


def hub_endpoint():
    return os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")


def timeout():
    try:
        return float(os.environ.get("HF_HUB_ETAG_TIMEOUT", "30"))
    except ValueError:
        return 30.0


def request(url, accept=None):
    headers = {"User-Agent": "ostrel-pin-model-sets/1"}
    if accept:
        headers["Accept"] = accept
    token = os.environ.get("HF_TOKEN")
    # The token goes to the hub only, never to another origin.
    if token and url.startswith(hub_endpoint() + "/"):
        headers["Authorization"] = "Bearer " + token
    return urllib.request.Request(url, headers=headers)


def get_json(url, accept=None):
    try:
        with urllib.request.urlopen(request(url, accept), timeout=min(timeout(), 120)) as response:
            return json.load(response)
    except urllib.error.HTTPError as error:
        if error.code in REFUSED:
            raise Refused(error.code, url) from None
        raise


def sha256_of(url):
    digest = hashlib.sha256()
    size = 0
    with urllib.request.urlopen(request(url), timeout=min(timeout(), 120)) as response:
        while True:
            block = response.read(1 << 20)
            if not block:
                break
            digest.update(block)
            size += len(block)
    return size, digest.hexdigest()


def quoted(path):
    return "/".join(urllib.parse.quote(piece, safe="") for piece in path.split("/"))


def pin_hub_set(entry):
    repository = entry["repository"]
    track = entry.get("track", "main")
    base = f"{hub_endpoint()}/api/models/{repository}"
    info = get_json(f"{base}/revision/{urllib.parse.quote(track, safe='')}")
    revision = info["sha"]
    card = info.get("cardData") or {}
    tree = {item["path"]: item for item in get_json(f"{base}/tree/{revision}") if item.get("type") == "file"}
    files = []
    for wanted in entry["files"]:
        path = wanted["path"]
        item = tree.get(path)
        if item is None:
            sys.exit(f"{repository}@{revision} has no file {path}")
        lfs = item.get("lfs")
        if lfs:
            size, sha256 = lfs["size"], lfs["oid"]
        else:
            size, sha256 = sha256_of(f"{hub_endpoint()}/{repository}/resolve/{revision}/{quoted(path)}")
            if size != item["size"]:
                sys.exit(f"{repository}@{revision}: {path} is {size} bytes, the hub lists {item['size']}")
        files.append({"path": path, "size": size, "sha256": sha256})
    pinned = dict(entry, revision=revision, files=files)
    if card.get("license"):
        pinned["licence"] = card["license"]
    if card.get("language"):
        languages = card["language"]
        pinned["languages"] = languages if isinstance(languages, list) else [languages]
    return pinned


def pypi_release(package, version):
    try:
        release = get_json(f"https://pypi.org/pypi/{package}/{version}/json")
        return [{"filename": u["filename"], "url": u["url"], "size": u["size"], "sha256": u["digests"]["sha256"]}
                for u in release["urls"]]
    except Refused:
        # Some mirrors serve only the package index; its JSON form lists the same files.
        index = get_json(f"https://pypi.org/simple/{package}/", accept="application/vnd.pypi.simple.v1+json")
        prefix = package.replace("-", "_") + "-" + version + "-"
        return [{"filename": f["filename"], "url": f["url"], "size": f["size"], "sha256": f["hashes"]["sha256"]}
                for f in index["files"] if f["filename"].startswith(prefix)]


def pin_pypi_set(entry):
    release = pypi_release(entry["package"], entry["version"])
    files = []
    for wanted in entry["files"]:
        found = next((f for f in release if f["filename"] == wanted["path"]), None)
        if found is None:
            sys.exit(f"{entry['package']} {entry['version']} has no file {wanted['path']}")
        files.append(dict(wanted, url=found["url"], size=found["size"], sha256=found["sha256"]))
    extracted = []
    if entry.get("extract"):
        archive = download_verified(files[0]["url"], files[0]["sha256"])
        with zipfile.ZipFile(io.BytesIO(archive)) as wheel:
            for member in entry["extract"]:
                data = wheel.read(member["member"])
                sha256 = hashlib.sha256(data).hexdigest()
                if member.get("sha256") and member["sha256"] != sha256:
                    sys.exit(f"{member['member']} of {files[0]['path']} has SHA-256 {sha256}, not {member['sha256']}")
                extracted.append(dict(member, size=len(data), sha256=sha256))
    return dict(entry, files=files, extract=extracted) if extracted else dict(entry, files=files)


def download_verified(url, sha256):
    with urllib.request.urlopen(request(url), timeout=min(timeout(), 120)) as response:
        data = response.read()
    if hashlib.sha256(data).hexdigest() != sha256:
        sys.exit(f"{url} does not have the SHA-256 its index gives")
    return data


def unpinned(entry):
    kept = {key: value for key, value in entry.items() if key != "revision"}
    kept["files"] = [{"path": f["path"]} for f in entry["files"]]
    return kept


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="report what would change and write nothing")
    arguments = parser.parse_args()
    catalogue = json.loads(CATALOGUE.read_text(encoding="utf-8"))
    sets = []
    for entry in catalogue["sets"]:
        try:
            pinned = pin_pypi_set(entry) if entry.get("source") == "pypi" else pin_hub_set(entry)
            print(f"{entry['id']}: {pinned.get('revision', entry.get('version'))}")
        except Refused as refusal:
            pinned = unpinned(entry)
            print(f"{entry['id']}: refused ({refusal}); kept unpinned by name")
        sets.append(pinned)
    catalogue["sets"] = sets
    text = json.dumps(catalogue, indent=2, ensure_ascii=False) + "\n"
    if arguments.check:
        print("unchanged" if text == CATALOGUE.read_text(encoding="utf-8") else "the pins would move")
        return
    CATALOGUE.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
