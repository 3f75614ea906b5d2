"""The package as users meet it: the type stub matches the module, help() shows examples."""
import ast
import inspect
import pathlib
import pydoc
import subprocess
import sys

import vxbus


def stub_names():
    tree = ast.parse((pathlib.Path(vxbus.__file__).parent / "__init__.pyi").read_text())
    top, classes = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            top.add(node.name)
        if isinstance(node, ast.AnnAssign):
            top.add(node.target.id)
        if isinstance(node, ast.ClassDef):
            methods = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
            fields = {n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
            classes[node.name] = (methods, fields)
    return top, classes


def public(cls):
    names = {n for n in dir(cls) if not n.startswith("_")}
    return names | {n for n in ("__init__", "__iter__", "__next__", "__getitem__", "__len__", "__enter__", "__exit__")
                    if n in vars(cls)}


def test_stub_describes_every_public_name():
    top, classes = stub_names()
    assert set(vxbus.__all__) <= top
    for name, (methods, fields) in classes.items():
        cls = getattr(vxbus, name)
        if issubclass(cls, BaseException):
            continue
        members = methods | fields
        # Fields may be instance attributes; methods and properties must exist on the class.
        invented = {m for m in methods - public(cls) if not m.startswith("__")}
        assert not invented, f"{name}: in the stub only: {invented}"
        missing = {m for m in public(cls) - members if not m.startswith("__")}
        # Mapping methods come from typing.Mapping in the stub.
        missing -= {"keys", "items", "values", "get"}
        assert not missing, f"{name}: not in the stub: {missing}"


def test_help_shows_examples():
    for item in (vxbus, vxbus.decode, vxbus.encode, vxbus.message, vxbus.decode_log, vxbus.read_log, vxbus.Bus,
                 vxbus.Bus.send, vxbus.Message, vxbus.Frame, vxbus.decode_can_message, vxbus.make_can_message,
                 vxbus.Database, vxbus.database, vxbus.databases):
        assert ">>>" in (inspect.getdoc(item) or ""), item
    assert "decode_log" in pydoc.render_doc(vxbus)


def test_every_object_has_a_repr_that_names_it(tmp_path):
    log_path = tmp_path / "one.log"
    log_path.write_text("(1.000000) vcan0 776#DC0500003CF6FFFF\n")
    log = vxbus.decode_log(log_path)
    reader = vxbus.read_log(log_path)
    objects = {
        "Database": vxbus.database("can1"),
        "Message": vxbus.message("ams_status"),
        "Signal": vxbus.message("ams_status").signal("soc"),
        "Frame": vxbus.Frame(0x776, b"\x01"),
        "LogReader": reader,
        "DecodedLog": log,
        "MessageColumns": log["inverter_velocity"],
    }
    for name, item in objects.items():
        assert repr(item).startswith(f"<{name} "), repr(item)
    assert str(log_path) in repr(reader)
    reader.close()
    assert "closed" in repr(reader)


def test_a_python_without_numpy_or_pandas_says_what_to_install():
    # The interpreter of the suite, with the package blocked as if it were not installed.
    def run(blocked, code):
        program = f"import sys; sys.modules[{blocked!r}] = None\n{code}"
        return subprocess.run([sys.executable, "-c", program], capture_output=True, text=True)

    finished = run("numpy", "import vxbus")
    assert finished.returncode != 0
    assert "ImportError: vxbus needs NumPy: install python3-numpy" in finished.stderr
    finished = run("pandas", "import vxbus\nprint('imported')\nvxbus.MessageColumns(vxbus.message(10), [], {}).dataframe()")
    assert "imported" in finished.stdout
    assert "ImportError: dataframe() needs pandas: install python3-pandas" in finished.stderr
