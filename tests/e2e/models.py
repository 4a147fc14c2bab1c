"""models.py -- what the model and texture cases share: AC3D materials, the magenta their textures and colours show, the built texture files."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import make_images  # noqa: E402,F401  (the texture files built byte by byte)

# The object the cases show straight ahead of the player.
OBJECT = 41


def is_magenta(colour):
    """A model's pixel: strongly magenta, the way no terrain, sky or label is drawn."""
    r, g, b = colour
    return r >= 100 and b >= 100 and g * 3 < min(r, b)


def material(name, colour):
    """An AC3D MATERIAL line of the colour, lit as it is."""
    return ('MATERIAL "%s" rgb %s  amb %s  emis %s  spec 0 0 0  shi 0  trans 0\n'
            % (name, colour, colour, colour))
