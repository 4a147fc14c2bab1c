// test_ocassetcheck_strips.cpp -- which loaded models ssgStripify can take: every group of leaves it merges fits its splitter
#include <gtest/gtest.h>
#include <plib/ssg.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ocassetcheck.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The model at `path` loaded and flattened under a transform, as Object::load leaves it.
ssgTransform *loadFlattened(const std::string &path)
{
    ssgEntity *model = ssgLoadAC(path.c_str());
    if (model == nullptr)
        return nullptr;
    ssgTransform *transform = new ssgTransform();
    transform->addKid(model);
    ssgFlatten(model);
    return transform;
}

int countLeaves(ssgEntity *entity)
{
    if (entity->isAKindOf(ssgTypeLeaf()))
        return 1;
    int leaves = 0;
    for (int k = 0; k < static_cast<ssgBranch *>(entity)->getNumKids(); k++)
        leaves += countLeaves(static_cast<ssgBranch *>(entity)->getKid(k));
    return leaves;
}

// Stripified after a yes, so that the sanitized build sees the yes was safe.
void expectFits(const std::string &path, bool fits)
{
    ssgTransform *model = loadFlattened(path);
    ASSERT_NE(model, nullptr) << path;
    EXPECT_EQ(AssetCheck::fitsStripify(model), fits) << path;
    if (fits) {
        ssgStripify(model);
        EXPECT_GT(countLeaves(model), 0) << path;
    }
    delete model;
}

// A tetrahedron with corners so far apart that its normals' squares overflow
// floats: the splitter splits every corner off. Nine triangles over its four
// vertices take 27 of the 32 places its splitter has.
const std::vector<std::string> FAR_CORNERS = {"0 0 0", "1e10 0 0", "0 1e10 0", "0 0 1e10"};
const std::vector<std::vector<int>> NINE = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}, {0, 1, 2},
                                            {0, 1, 3}, {0, 2, 3}, {1, 2, 3}, {0, 1, 2}};

std::string crowded(int material = 0, const char *flags = "0x10")
{
    return acObject(FAR_CORNERS, NINE, std::vector<int>(NINE.size(), material), flags);
}

// The object with a kid of one triangle: PLIB keeps it a branch of its own when flattened.
std::string withKid(const std::string &object)
{
    std::string kid = acObject({"0 0 0", "1 0 0", "0 1 0"}, {{0, 1, 2}});
    return object.substr(0, object.rfind("kids 0\n")) + "kids 1\n" + kid;
}

}  // namespace

TEST(StripifyCheckTest, ShippedModelsKeepTheirStrips)
{
    int seen = 0;
    for (const char *folder : {"data", ORMEL_TEST_FIXTURES})
        for (const fs::directory_entry &entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".ac") {
                expectFits(fs::absolute(entry.path()).string(), true);
                seen++;
            }
    EXPECT_GE(seen, 6);
}

// ssgStripify merges the triangle leaves of one branch that share a state
// and face culling, and PLIB shares one state between materials that look
// the same. The check of the file alone once took the sum of all objects of
// a material, which the far branch below made roomy enough (the model
// fuzzer found the overflow).
TEST(StripifyCheckTest, EachGroupOfMergedLeavesFitsTheSplitter)
{
    TempWorkingDirectory directory;
    const std::string spiky = "AC3Db\n" + acMaterialLine("red") + acMaterialLine("spiky", "90") +
                              "OBJECT world\nkids 2\n";
    std::vector<std::string> strip;
    std::vector<std::vector<int>> strip_triangles;
    for (int i = 0; i < 20; i++)
        strip.push_back(std::to_string(i / 2) + " " + std::to_string(i % 2) + " 0");
    for (int i = 0; i + 2 < 20; i++)
        strip_triangles.push_back({i, i + 1, i + 2});
    struct Case {
        const char *name;
        std::string model;
        bool fits;
    };
    const Case cases[] = {
        {"one crowded object", acWorld({crowded()}), true},
        {"two side by side", acWorld({crowded(), crowded()}), false},
        {"two beside a far branch of the same material",
         acWorld({crowded(), crowded(), withKid(acObject(strip, strip_triangles))}), false},
        {"two in two materials that look the same", acWorld({crowded(0), crowded(1)}, 2), false},
        {"two in materials that differ", spiky + crowded(0) + crowded(1), true},
        {"two, one of them two-sided", acWorld({crowded(), crowded(0, "0x30")}), true},
        {"two in branches of their own", acWorld({withKid(crowded()), withKid(crowded())}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("model.ac", c.model);
        expectFits(fs::absolute("model.ac").string(), c.fits);
    }
}
