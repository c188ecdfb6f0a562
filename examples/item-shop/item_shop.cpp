// item-shop: a plug-in of the game client built on the SDK. It reads the shop's catalog
// from the host's resource /item-shop/v1/catalog, follows its changes, and answers the
// host's calls of GetItem (GET /items/{id}) from it, and describes itself through Help.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binding/records/record_builder.h"
#include "routing/function_table.h"
#include "log/log_core.h"
#include "plugin/plugin_base.h"
#include "plugin/plugin_entry.h"

namespace {

struct Item {
  int32_t id = 0;
  std::string name;
  int32_t price = 0;
};

class ItemShop : public mau::PluginBase {
 public:
  void RegisterTypes() override {
    Registry()
        .Record<Item>("ItemShopItem")
        .Description("One item of the shop's catalog.")
        .Field("id", &Item::id, {.required = true})
        .Field("name", &Item::name)
        .Field("price", &Item::price);
    functions_ = std::make_unique<mau::FunctionTable>(Registry(), this);
    functions_->Expose("GetItem", &ItemShop::GetItem, this,
                       {.urlTemplate = "/items/{id}",
                        .method = mau::RequestMethod::Get,
                        .description = "One item of the catalog, by its id.",
                        .parameters = {{.name = "id", .location = mau::ParameterLocation::Path}}});
    functions_->ExposeHelp();  // "Help": what this plug-in registers, for the host's tools
    for (const PluginFunctionEntry& entry : functions_->BuildEntries()) {
      ExportTables().AddFunction(entry);
    }
  }

  bool OnInitialize() override {
    // Delivers the catalog at once (as a Create event), then every change of it.
    ObserveResource("/item-shop/v1/catalog", [this](const mau::PluginResourceEvent& event) {
      std::vector<Item> items;
      mau::BindingResult status;
      mau::AssignFromValue(status, items, event.data, "catalog", Registry());
      if (!status.ok()) {
        mau::Log(mau::kLogWarn, 1, 0, "item-shop: the catalog is not a list of items: %s",
                 std::string(status.ErrorText()).c_str());
        return;
      }
      catalog_ = std::move(items);
      mau::Log(mau::kLogOkay, 1, 0, "item-shop: %u items in the catalog",
               static_cast<unsigned>(catalog_.size()));
    });
    return true;
  }

 private:
  Item GetItem(mau::CallResult& result, int32_t id) {
    for (const Item& item : catalog_) {
      if (item.id == id) return item;
    }
    result.SetStatus(404, "Not Found");
    result.Fail("no item with id " + std::to_string(id));
    return {};
  }

  std::vector<Item> catalog_;
  std::unique_ptr<mau::FunctionTable> functions_;
};

}  // namespace

MAU_DEFINE_PLUGIN_EXPORT(ItemShop, "item-shop");
