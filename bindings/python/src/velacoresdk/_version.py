"""The version of this package, the same as the library it is made for."""

__version__ = "3.1.2.0"
